// The walk through the single page (PageLayout "single", the demo's
// address): the form redrawn in place with the focus kept, results in place
// with the address kept true, sorting by the headers, reload, Back and a
// pasted address, the values dialog by keyboard, downloads with progress,
// the map, the messages, and axe-core over every kind of page at desktop
// and phone sizes in both colour schemes.
'use strict';

const fs = require('fs');
const path = require('path');

const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function axeViolations(page, exclude) {
  await page.evaluate(axeSource);
  return page.evaluate(async (skip) => {
    const result = await window.axe.run(
      skip ? { exclude: skip } : document,
      { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3)}`);
  }, exclude || null);
}

async function walkSinglePage(browser, h) {
  const { step, check, cgiUrl, outDir, sqlRows, sameList } = h;
  // axe is injected as a script of the test: the page's own policy allows
  // no inline script, so this context bypasses it (the others keep it).
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 },
                                             acceptDownloads: true, bypassCSP: true });
  context.setDefaultTimeout(15000);
  const errors = [];
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(error.message));
  const status = () => page.locator('#qp-status').innerText();
  const noViolations = async (what, exclude) => {
    const violations = await axeViolations(page, exclude);
    check(violations.length === 0, `no axe-core violation on the ${what}`, violations);
  };
  // Runs the action and waits until the script redrew the form (or the
  // results) in place.
  const after = async (what, action) => {
    const key = what === 'form' ? 'formVersion' : 'resultsVersion';
    const before = await page.evaluate((k) => document.body.dataset[k] || '', key);
    await action();
    await page.waitForFunction(([k, b]) => (document.body.dataset[k] || '') !== b, [key, before]);
  };
  const rowsOf = () => page.evaluate(() => [...document.querySelectorAll('table.qp-table tbody tr')]
    .map((r) => [...r.cells].map((c) => c.innerText.trim())));

  await step('single page: the form, by keyboard, redrawn in place', async () => {
    await page.goto(cgiUrl, { waitUntil: 'load' });
    check(await page.locator('html').getAttribute('lang') === 'en', 'lang="en"', await page.content());
    check(await page.locator('h1').count() === 1, 'one h1', await page.locator('h1').count());
    await noViolations('form');
    await page.focus('#qp-vw');
    await after('form', () => page.selectOption('#qp-vw', 'weather_stations'));
    check(await page.evaluate(() => document.activeElement.id) === 'qp-vw',
          'the focus stays on the dataset select after the form is redrawn',
          await page.evaluate(() => document.activeElement.id));
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.id) === 'qp-q',
          'Tab goes on to the next control', await page.evaluate(() => document.activeElement.id));
    await page.focus('#qp-c0');
    await after('form', () => page.selectOption('#qp-c0', 'elevation_m'));
    await page.selectOption('#qp-x0', 'gt');
    await page.fill('#qp-v0', '500');
    await page.focus('#qp-v0');
    await after('results', () => page.keyboard.press('Enter'));
    const count = sqlRows('SELECT count(*) AS n FROM weather_stations WHERE elevation_m > 500')[0].n;
    check((await status()).includes(`of ${count}`), `the status names the ${count} rows`, await status());
    check(page.url().includes('&c0=elevation_m&x0=gt&v0=500&fmt=html&go=go'),
          'the address is the canonical query', page.url());
    await noViolations('results', ['#qp-map']);
    await page.waitForSelector('#qp-map .leaflet-interactive');
    await page.screenshot({ path: path.join(outDir, 'single-results.png'), fullPage: true });
  });

  await step('single page: sort by a header both ways, reload, Back and a pasted address', async () => {
    await after('results', () => page.click('th a:text-is("name")'));
    const ascending = (await rowsOf()).map((r) => r[2]);
    // A server that kept the count of the unordered query (the order
    // changes no count) must still draw the ordered table.
    const count = sqlRows('SELECT count(*) AS n FROM weather_stations WHERE elevation_m > 500')[0].n;
    check(ascending.length > 0 && (await status()).includes(`of ${count}`),
          'the ordered results keep their rows and count', await status());
    await after('results', () => page.click('th a:text-is("name")'));
    const descending = (await rowsOf()).map((r) => r[2]);
    check(descending[0] >= ascending[0], 'descending order starts where ascending ends',
          { ascending, descending });
    check(page.url().includes('&cnto=1&o0=name&od0=1'), 'the address carries the descending order', page.url());
    await page.reload({ waitUntil: 'load' });
    check(sameList((await rowsOf()).map((r) => r[2]), descending), 'reload keeps the query', page.url());
    check(await page.inputValue('#qp-v0') === '500', 'reload keeps the form', await page.inputValue('#qp-v0'));
    await page.goBack({ waitUntil: 'load' });
    await page.waitForSelector('th[aria-sort="ascending"]');
    const pasted = await context.newPage();
    await pasted.goto(page.url(), { waitUntil: 'load' });
    check(await pasted.inputValue('#qp-v0') === '500' &&
          (await pasted.locator('th[aria-sort="ascending"]').count()) === 1,
          'a pasted address restores form and results', pasted.url());
    await pasted.close();
  });

  await step('single page: the values dialog by keyboard', async () => {
    await page.focus('#qp-c0');
    await after('form', () => page.selectOption('#qp-c0', 'district'));
    await page.focus('button.qp-values');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.qp-dialog[open]', { timeout: 5000 }).catch(() => {
      check(false, 'the values dialog opens', errors);
    });
    await noViolations('values dialog');
    await page.keyboard.type('Pont');
    const shown = await page.locator('dialog li:not([hidden])').count();
    check(shown === 1, 'the filter box leaves one value', shown);
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.qp-dialog', { state: 'detached' });
    check(await page.evaluate(() => document.activeElement.id) === 'qp-v0',
          'Escape closes the dialog and the focus returns to the value', await page.evaluate(() => document.activeElement.id));
  });

  await step('single page: only the map\'s area, then any area, by keyboard', async () => {
    const where = 'weather_stations WHERE elevation_m > 500';
    await page.goto(cgiUrl + '?in=demo&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt' +
                    '&v0=500&fmt=html&go=go', { waitUntil: 'load' });
    await page.waitForSelector('#qp-map .leaflet-interactive');
    const all = sqlRows(`SELECT count(*) AS n FROM ${where}`)[0].n;
    const counts = (n) => new RegExp(`(^${n} rows| of ${n})$`);
    // One step closer by keyboard; the scale bar is redrawn once the view
    // has settled.
    const scale = await page.locator('.leaflet-control-scale').innerHTML();
    await page.focus('#qp-map');
    await page.keyboard.press('NumpadAdd');
    await page.waitForFunction((before) =>
      document.querySelector('.leaflet-control-scale').innerHTML !== before, scale);
    await page.focus('#qp-this-area');
    await after('results', () => page.keyboard.press('Enter'));
    const box = new URL(page.url()).searchParams.get('bbox') || '';
    check(/^-?\d+(\.\d+)?(,-?\d+(\.\d+)?){3}$/.test(box), 'the address carries the view as a box', page.url());
    const [west, south, east, north] = box.split(',').map(Number);
    const inBox = sqlRows(`SELECT count(*) AS n FROM ${where} AND ` +
                          `ST_Intersects(geom, BuildMbr(${west}, ${south}, ${east}, ${north}, 4326))`)[0].n;
    check(inBox > 0 && inBox < all, `the closer view holds some of the ${all} rows`, { box, inBox });
    check(counts(inBox).test(await status()), `the status names the ${inBox} rows in the box`, await status());
    check(await page.inputValue('#qp-bbox') === box, 'the form shows the box as its area row',
          await page.locator('#qp-bbox').count());
    check(await page.evaluate(() => document.activeElement.id) === 'qp-this-area',
          'the focus stays on the button', await page.evaluate(() => document.activeElement.id));
    await page.waitForFunction(() => document.getElementById('qp-map-count').textContent !== '');
    check((await page.locator('#qp-map-count').innerText()).startsWith(`${inBox} of `),
          'the map shows the rows in the box', await page.locator('#qp-map-count').innerText());
    await noViolations('results in an area', ['#qp-map']);
    await page.screenshot({ path: path.join(outDir, 'single-area.png'), fullPage: true });
    console.log(`     the view's box ${box}: ${inBox} of ${all} rows`);
    await page.focus('#qp-map-any-area');
    await after('results', () => page.keyboard.press('Enter'));
    check(!page.url().includes('bbox='), 'Any area takes the box off the address', page.url());
    check(counts(all).test(await status()), `the status names all ${all} rows again`, await status());
    check(await page.locator('#qp-bbox').count() === 0, 'the area row is gone', page.url());
    check(await page.evaluate(() => document.activeElement.id) === 'qp-this-area',
          'the focus goes to the area button', await page.evaluate(() => document.activeElement.id));
  });

  await step('single page: a download shows its progress and arrives as a file', async () => {
    await page.goto(cgiUrl + '?in=demo&vw=districts&q=filter&cnt=0&fmt=html&go=go', { waitUntil: 'load' });
    const [file] = await Promise.all([
      page.waitForEvent('download'),
      page.click('a.qp-download:text-is("CSV (zip)")'),
    ]);
    check(/^districts_\d{14}_[0-9a-f]{32}\.zip$/.test(file.suggestedFilename()),
          'a file named districts_<stamp>_<md5>.zip', file.suggestedFilename());
    const progress = await page.locator('.qp-progress').innerText();
    check(/received/.test(progress), 'the bytes received are shown', progress);
    await page.waitForSelector('#qp-map .leaflet-interactive');
    check(/features shown/.test(await page.locator('#qp-map-count').innerText()),
          'the map beside the table tells its feature count', await page.locator('#qp-map-count').innerText());
    await noViolations('map');
  });

  await step('single page: messages, aggregate and error pages', async () => {
    const pages = [
      ['empty result', '?in=demo&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt&v0=99999&fmt=html&go=go', /No rows match/],
      ['invalid value', '?in=demo&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt&v0=abc&fmt=html&go=go', /is not a number/],
      ['aggregate', '?in=demo&vw=weather_stations&q=aggregate&cntg=1&gc0=district&gx0=none&gv0=&cnta=1&ac0=station_id&af0=count&hc0=none&hv0=&fmt=html&go=go', /rows/],
      ['error', '?in=demo&vw=no_such_view&q=filter&cnt=0&fmt=html&go=go', /does not exist/],
      ['Italian page', '?in=italiano&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt&v0=1%2C5&fmt=html&go=go', /righe/],
    ];
    for (const [what, query, words] of pages) {
      await page.goto(cgiUrl + query, { waitUntil: 'load' });
      const text = await page.locator('#qp-results').innerText();
      check(words.test(text), `the ${what} page says ${words}`, text);
      await noViolations(`${what} page`, ['#qp-map']);
    }
  });

  await step('single page: phone size in both colour schemes', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, bypassCSP: true,
                                             isMobile: true, hasTouch: true });
    for (const scheme of ['light', 'dark']) {
      const p = await phone.newPage();
      await p.emulateMedia({ colorScheme: scheme });
      await p.goto(cgiUrl + '?in=demo&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt&v0=500&fmt=html&go=go',
                   { waitUntil: 'load' });
      const wide = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(wide <= 0, `the page does not scroll sideways (${scheme})`, wide);
      await p.evaluate(axeSource);
      const violations = await p.evaluate(async () => (await window.axe.run({ exclude: ['#qp-map'] },
        { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa', 'wcag22aa'] } }))
        .violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3)}`));
      check(violations.length === 0, `no axe-core violation on the phone (${scheme})`, violations);
      await p.screenshot({ path: path.join(outDir, `single-phone-${scheme}.png`) });
      await p.close();
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await noViolations('results in the dark scheme', ['#qp-map']);
    await phone.close();
  });

  await step('single page: the form screenshot and no script errors', async () => {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(cgiUrl + '?in=demo&vw=weather_stations&q=filter&cnt=1&c0=elevation_m&x0=gt&v0=500&fmt=html',
                    { waitUntil: 'load' });
    await page.screenshot({ path: path.join(outDir, 'single-form.png') });
    check(errors.length === 0, 'no script error on the single page', errors);
  });
  await context.close();
}

module.exports = { walkSinglePage };
