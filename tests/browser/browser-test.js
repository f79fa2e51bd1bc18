// Walks through the demo installation of queryPump in a real browser
// (Debian's Chromium driven by playwright-core) the way a person uses it,
// and checks what that person would see. scripts/browser-test lays out the
// site, starts lighttpd and runs this file with:
//   QP_BASE_URL  http://127.0.0.1:PORT of the running site
//   QP_SITE      the site directory (its database gives the expected rows)
//   QP_OUT       where screenshots and downloads go
//   QP_CHROMIUM  the Chromium executable
// A failing step prints its name, what was expected and what the page
// showed, and leaves a screenshot (failure.png) in QP_OUT.
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { walkSinglePage } = require('./single-page-walk');

const baseUrl = need('QP_BASE_URL');
const site = need('QP_SITE');
const outDir = need('QP_OUT');
const chromiumPath = need('QP_CHROMIUM');
const cgiUrl = baseUrl + '/cgi-bin/querypump/queryPump';
const dbPath = path.join(site, 'data', 'valle_serena.sqlite');

function need(name) {
  const value = process.env[name];
  if (!value) {
    console.error(`browser-test: ${name} is not set`);
    process.exit(2);
  }
  return value;
}

// ---------------------------------------------------------------------------
// Steps and checks

class StepFailure extends Error {
  constructor(expected, saw) {
    super(expected);
    this.saw = saw;
  }
}

// Fails the current step: what was expected and what was there instead.
function check(condition, expected, saw) {
  if (!condition) throw new StepFailure(expected, saw);
}

function show(value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > 1500 ? text.slice(0, 1500) + ' ...' : text;
}

function sameList(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

let stepName = '';
let page = null;
const dialogs = [];
const scriptErrors = [];

async function step(name, body) {
  stepName = name;
  const started = Date.now();
  await body();
  check(dialogs.length === 0, 'no script of the pages opens a dialog',
        `dialogs: ${show(dialogs)}`);
  check(scriptErrors.length === 0, 'no script error on any page', scriptErrors);
  console.log(`ok   ${name} (${Date.now() - started} ms)`);
}

// The text of every frame of the window, to say what the page showed.
async function windowText() {
  const parts = [];
  for (const frame of page.frames()) {
    try {
      const text = await frame.evaluate(() => (document.body ? document.body.innerText : ''));
      parts.push(`[frame ${frame.name() || 'top'}: ${frame.url()}]\n${text.slice(0, 1200)}`);
    } catch (error) {
      parts.push(`[frame ${frame.name() || 'top'}: unreadable: ${error.message}]`);
    }
  }
  return parts.join('\n');
}

// ---------------------------------------------------------------------------
// Independent readers: the database through sqlite3, archives through
// unzip, Shapefiles through ogrinfo.

function sqlRows(query) {
  const text = execFileSync('sqlite3', ['-batch', '-json', '-cmd', '.load mod_spatialite',
                                        dbPath, query], { encoding: 'utf8' });
  return text.trim() ? JSON.parse(text) : [];
}

function zipEntries(file) {
  return execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).split('\n').filter(Boolean);
}

function zipEntry(file, entry) {
  return execFileSync('unzip', ['-p', file, entry], { encoding: 'utf8' });
}

// ---------------------------------------------------------------------------
// Frames and pages

function paramsFrame() {
  return page.frame({ name: 'params' });
}

function resultsFrame() {
  return page.frame({ name: 'results' });
}

// Runs an action that makes the frame load a new document and waits until
// that document has loaded.
async function navigation(frame, action) {
  const marker = `qp-${Date.now()}-${Math.random()}`;
  await frame.evaluate((m) => { window.qpTestMarker = m; }, marker);
  await action();
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const loaded = await frame.evaluate(
        (m) => window.qpTestMarker !== m && document.readyState === 'complete', marker);
      if (loaded) return;
    } catch (error) {
      // The old document went away while being asked; ask the new one.
    }
    check(Date.now() < deadline, `frame "${frame.name()}" loads a new page`,
          `it still shows ${frame.url()}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Chooses an option of a select of the form and waits for the redrawn form.
async function choose(name, value) {
  const frame = paramsFrame();
  const select = frame.locator(`select[name="${name}"]`);
  check(await select.count() === 1, `the form has the select ${name}`,
        await frame.evaluate(() => document.body.innerText));
  const values = await select.locator('option').evaluateAll((o) => o.map((x) => x.value));
  check(values.includes(value), `the select ${name} offers "${value}"`, `options: ${show(values)}`);
  await navigation(frame, () => select.selectOption(value));
}

async function optionValues(name) {
  return paramsFrame().locator(`select[name="${name}"] option`)
    .evaluateAll((options) => options.map((o) => o.value));
}

async function inputValue(id) {
  return paramsFrame().locator(`[id="${id}"]`).inputValue();
}

// The data table of a result page (the paging bars are tables too, with a
// width): the title row and the rows, as cell texts.
async function resultTable(frame) {
  return frame.evaluate(() => {
    const tables = [...document.querySelectorAll('table.results_table')]
      .filter((t) => !t.hasAttribute('width'));
    if (tables.length !== 1) return null;
    const rows = [...tables[0].rows].map((r) => [...r.cells].map((c) => c.innerText.trim()));
    return { titles: rows[0] || [], rows: rows.slice(1) };
  });
}

async function pageCount(frame) {
  return frame.evaluate(() => {
    const cells = [...document.querySelectorAll('td.result_page_count')];
    return cells.map((c) => c.innerText.trim());
  });
}

async function heading(frame) {
  return frame.evaluate(() => [...document.querySelectorAll('h1')].map((h) => h.innerText));
}

// Clicks the help icon of a condition row and returns the pop-up, loaded.
async function openHelp(script, row) {
  const frame = paramsFrame();
  const icon = frame.locator(`a[onclick*="${script}('${row}'"]`);
  check(await icon.count() === 1, `the row ${row} has an active help icon`,
        await frame.evaluate(() => document.body.innerHTML.slice(0, 3000)));
  const [popup] = await Promise.all([page.context().waitForEvent('page'), icon.click()]);
  await popup.waitForLoadState('load');
  return popup;
}

// The values a help pop-up offers, with their counts.
async function helpValues(popup) {
  return popup.evaluate(() => [...document.querySelectorAll('table.results_table tr')].map((r) => ({
    count: r.cells[0].innerText.trim(),
    value: r.cells[1].innerText.trim(),
  })));
}

// Picks a value in the help pop-up; the pop-up closes itself.
async function pickHelpValue(popup, value) {
  const link = popup.locator('table.results_table a').filter({ hasText: value });
  const texts = await popup.locator('table.results_table a').allInnerTexts();
  const exact = texts.filter((t) => t.trim() === value).length;
  check(exact === 1, `the help pop-up offers "${value}" once`, `values: ${show(texts)}`);
  const closed = popup.waitForEvent('close');
  await link.filter({ hasText: new RegExp(`^${escapeRegExp(value)}$`) }).click();
  await closed;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Presses a button of the form whose answer goes to the results frame.
async function pressForResults(name) {
  await navigation(resultsFrame(), () => paramsFrame().locator(`input[name="${name}"]`).click());
}

// Presses the results button with a download format chosen and saves the
// file that arrives.
async function download(fileName) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    paramsFrame().locator('input[name="go"]').click(),
  ]);
  const target = path.join(outDir, fileName);
  await file.saveAs(target);
  return { file: target, suggested: file.suggestedFilename() };
}

async function screenshot(target, name) {
  await target.screenshot({ path: path.join(outDir, name), fullPage: true });
}

// ---------------------------------------------------------------------------
// The walk

const HOSTILE = `"><script>alert('qp-xss-1')</script><img src=x onerror="alert('qp-xss-2')">`;

async function run() {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // Chromium's sandbox cannot run as root; for root Playwright adds
    // --no-sandbox, and so it does for everybody unless the sandbox is asked for.
    chromiumSandbox: process.getuid && process.getuid() !== 0 && process.env.QP_CHROMIUM_SANDBOX !== '0',
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 },
                                             acceptDownloads: true });
  context.setDefaultTimeout(15000);
  // Any dialog is a script the pages did not mean to run.
  context.on('page', (p) => {
    p.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    p.on('pageerror', (error) => scriptErrors.push(`${p.url()}: ${error.message}`));
  });
  page = await context.newPage();

  try {
    // QP_SINGLE_ONLY=1 walks the single page alone (quicker while working on it).
    if (process.env.QP_SINGLE_ONLY !== '1') await walk(context);
    await walkSinglePage(browser, { step, check, cgiUrl, outDir, sqlRows, sameList });
  } catch (error) {
    console.error(`FAILED step "${stepName}"`);
    if (error instanceof StepFailure) {
      console.error(`  expected: ${error.message}`);
      console.error(`  saw:      ${show(error.saw)}`);
    } else {
      console.error(`  error: ${error.stack || error}`);
    }
    try {
      await page.screenshot({ path: path.join(outDir, 'failure.png'), fullPage: true });
      console.error(`  screenshot: ${path.join(outDir, 'failure.png')}`);
      console.error(`  the window showed:\n${(await windowText()).replace(/^/gm, '    ')}`);
    } catch (ignored) {
      // The browser may be gone.
    }
    await browser.close();
    process.exit(1);
  }
  await browser.close();
  console.log(`browser test passed; screenshots in ${outDir}`);
}

async function walk(context) {
  const stations = sqlRows('SELECT district, count(*) AS n FROM weather_stations GROUP BY district ORDER BY district');

  await step('open the start page', async () => {
    // The demo answers its address with the single page; the frameset is
    // reached with target=frames.
    await page.goto(cgiUrl + '?in=demo&target=frames', { waitUntil: 'load' });
    check(paramsFrame() && resultsFrame(), 'a window with the frames "params" and "results"',
          page.frames().map((f) => f.name()));
    const instances = await optionValues('muin');
    check(sameList(instances, ['demo', 'italiano']), 'the instance select offers demo and italiano',
          instances);
    const views = await optionValues('vw');
    const expected = ['', 'boreholes', 'district_statistics', 'districts', 'observations', 'roads',
                      'weather_stations'];
    check(sameList(views, expected),
          `the view select offers exactly the data views ${show(expected)} (no SpatiaLite system view, not staff_contacts)`,
          views);
    check(await resultsFrame().title() === 'void', 'an empty results frame',
          await resultsFrame().content());
  });

  await step('the other instance: its labels, POST form, refused XML', async () => {
    await choose('muin', 'italiano');
    const label = await paramsFrame().locator('td.params_label').first().innerText();
    check(label === 'Istanza', 'the Italian labels (the first row reads "Istanza")', label);
    const views = await optionValues('vw');
    check(!views.includes('district_statistics') && views.includes('roads'),
          'the Italian instance hides district_statistics and offers roads', views);
    const method = await paramsFrame().locator('form').getAttribute('method');
    check(method === 'POST', 'the Italian instance sends its form by POST', method);
    await choose('vw', 'roads');
    await choose('fmt', 'xml');
    await pressForResults('go');
    const refused = await heading(resultsFrame());
    check(sameList(refused, ['Plain XML is not offered here']),
          'the page of unsupported_xml.inc in the results frame', refused);
    await choose('fmt', 'html');
    await pressForResults('go');
    const total = sqlRows('SELECT count(*) AS n FROM roads')[0].n;
    const counts = await pageCount(resultsFrame());
    const text = `Page 1/${Math.ceil(total / 50)} [rows: 1 - 50 / total rows: ${total}]`;
    check(counts.length === 2 && counts[0] === text, `paging bars reading "${text}"`, counts);
    await choose('muin', 'demo');
    const back = await paramsFrame().locator('td.params_label').first().innerText();
    check(back === 'Instance', 'the English labels again', back);
  });

  await step('pick a view: its columns appear', async () => {
    await choose('vw', 'weather_stations');
    const columns = await optionValues('c0');
    const expected = ['', 'station_id', 'code', 'name', 'district', 'elevation_m', 'opened', 'status',
                      'hl_website'];
    check(sameList(columns, expected), `the columns ${show(expected)} without the geometry`, columns);
    const formats = await optionValues('fmt');
    check(formats.includes('shp'), 'a spatial view in filter mode offers the Shapefile format',
          formats);
  });

  await step('a condition row: the help pop-up fills the value input', async () => {
    await choose('c0', 'district');
    await choose('x0', 'eq');
    check(await paramsFrame().locator('#v0').getAttribute('readonly') === null,
          'the value input of the row is editable', await paramsFrame().locator('#v0').evaluate((e) => e.outerHTML));
    let popup = await openHelp('searchFieldValueFilter', 'c0');
    const offered = await helpValues(popup);
    const expected = stations.map((s) => ({ count: `(${s.n})`, value: s.district }));
    check(sameList(offered, expected), `every district with its number of stations: ${show(expected)}`,
          offered);
    await screenshot(popup, 'help-popup.png');
    await pickHelpValue(popup, 'Borgo Nuovo');
    check(await inputValue('v0') === 'Borgo Nuovo', 'the value input holds "Borgo Nuovo"',
          await inputValue('v0'));
    popup = await openHelp('searchFieldValueFilter', 'c0');
    await pickHelpValue(popup, "Pont d'Arvel");
    check(await inputValue('v0') === "Pont d'Arvel", `the value input holds "Pont d'Arvel"`,
          await inputValue('v0'));
  });

  let filterRows;
  await step('add a condition row: its help applies the first row', async () => {
    await navigation(paramsFrame(), () => paramsFrame().locator('input[name="addf"]').click());
    check(await paramsFrame().locator('select[name="c1"]').count() === 1, 'a second condition row',
          await paramsFrame().evaluate(() => document.body.innerText));
    check(await inputValue('v0') === "Pont d'Arvel", 'the first row keeps its value',
          await inputValue('v0'));
    await choose('c1', 'status');
    await choose('x1', 'eq');
    const popup = await openHelp('searchFieldValueFilter', 'c1');
    const conditions = await popup.locator('ul li').allInnerTexts();
    check(sameList(conditions, ["district equal to Pont d'Arvel"]),
          'the pop-up lists the first row as its condition', conditions);
    const expected = sqlRows(`SELECT status, count(*) AS n FROM weather_stations
                              WHERE district = 'Pont d''Arvel' AND status IS NOT NULL
                              GROUP BY status ORDER BY status`)
      .map((s) => ({ count: `(${s.n})`, value: s.status }));
    const offered = await helpValues(popup);
    check(sameList(offered, expected), `the statuses in Pont d'Arvel: ${show(expected)}`, offered);
    await pickHelpValue(popup, 'active');
    check(await inputValue('v1') === 'active', 'the second value input holds "active"',
          await inputValue('v1'));
    await page.locator('frame[name="params"]').screenshot({ path: path.join(outDir, 'form.png') });
  });

  await step('show results', async () => {
    await pressForResults('go');
    const frame = resultsFrame();
    const titles = await heading(frame);
    check(titles.some((t) => t.includes('dataset: weather_stations')),
          'a heading naming the dataset', titles);
    filterRows = await resultTable(frame);
    const expected = sqlRows(`SELECT station_id, name FROM weather_stations
                              WHERE district = 'Pont d''Arvel' AND status = 'active'`);
    check(filterRows && filterRows.rows.length === expected.length,
          `${expected.length} rows (the active stations of Pont d'Arvel)`, filterRows);
    const names = filterRows.rows.map((r) => r[2]).sort();
    check(sameList(names, expected.map((e) => e.name).sort()), `the stations ${show(expected)}`, names);
    const counts = await pageCount(frame);
    check(counts.length === 2 && counts[0].includes(`total rows: ${expected.length}`),
          `paging bars reading "total rows: ${expected.length}"`, counts);
    // A row without a web site shows NULL, one with a site a link.
    const links = await frame.locator('table.results_table a[target="_blank"]').count();
    const withSite = sqlRows(`SELECT count(*) AS n FROM weather_stations WHERE district = 'Pont d''Arvel'
                              AND status = 'active' AND hl_website IS NOT NULL`)[0].n;
    check(links === withSite, `${withSite} web-site links (hl_website)`, `${links} links`);
  });

  await step('get the URL of the query and open it: the same results', async () => {
    await pressForResults('gu');
    const url = await resultsFrame().locator('#query_url').inputValue();
    check(url.startsWith(cgiUrl + '?in=demo&vw=weather_stations&q=filter'),
          `an address starting with ${cgiUrl}?in=demo&vw=weather_stations&q=filter`, url);
    const [other] = await Promise.all([
      context.waitForEvent('page'),
      resultsFrame().locator('#query_link').click(),
    ]);
    await other.waitForLoadState('load');
    check(other.url() === url, 'the link opens that address', other.url());
    // The address opens the single page with the same rows.
    const again = await other.mainFrame().evaluate(() => [
      ...document.querySelectorAll('table.qp-table tbody tr')].map((r) => r.cells[1].innerText.trim()));
    const codes = filterRows.rows.map((r) => r[1]);
    check(sameList(again, codes), `the same rows as before: ${codes}`, again);
    await other.close();
  });

  await step('download CSV through the page', async () => {
    await choose('fmt', 'csv');
    const got = await download('weather_stations-csv.zip');
    check(/^weather_stations_\d{14}_[0-9a-f]{32}\.zip$/.test(got.suggested),
          'a file named weather_stations_<stamp>_<md5>.zip', got.suggested);
    const entries = zipEntries(got.file);
    const folder = (entries[0] || '').split('/')[0];
    check(/^weather_stations_\d{14}$/.test(folder), 'entries in the folder weather_stations_<stamp>',
          entries);
    const stamp = folder.slice('weather_stations_'.length);
    // The demo sets CsvGisFiles: the column types (.csvt) and, for a
    // spatial view, its CRS (.prj) beside the CSV.
    const expected = [`${folder}/weather_stations_${stamp}.csv`,
                      `${folder}/weather_stations_${stamp}.csvt`,
                      `${folder}/weather_stations_${stamp}.prj`, `${folder}/download_metainfo.txt`,
                      `${folder}/weather_stations_readme.txt`, `${folder}/LICENCE.txt`];
    check(sameList(entries, expected), `the entries ${show(expected)}`, entries);
    const csv = zipEntry(got.file, expected[0]).split('\r\n').filter(Boolean);
    check(csv.length === filterRows.rows.length + 1 && csv[0].startsWith('"station_id","code","name"'),
          `a header line and ${filterRows.rows.length} rows`, csv);
    check(csv.slice(1).every((line) => line.includes(`"Pont d'Arvel"`)),
          `every row of Pont d'Arvel`, csv);
  });

  await step('download the CSV for spreadsheets: byte-order mark and ";"', async () => {
    await choose('fmt', 'csvx');
    const got = await download('weather_stations-csvx.zip');
    const entries = zipEntries(got.file);
    const folder = (entries[0] || '').split('/')[0];
    const main = `${folder}/weather_stations_${folder.slice('weather_stations_'.length)}.csv`;
    check(entries[0] === main, `a csvx archive with ${main}`, entries);
    const bytes = execFileSync('unzip', ['-p', got.file, main]);
    const start = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]),
                                 Buffer.from('"station_id";"code";"name"')]);
    check(bytes.subarray(0, start.length).equals(start),
          'UTF-8 with a byte-order mark, then "station_id";"code";"name"',
          bytes.subarray(0, 40).toString('hex'));
  });

  await step('download a Shapefile through the page', async () => {
    await choose('fmt', 'shp');
    const got = await download('weather_stations-shp.zip');
    const entries = zipEntries(got.file);
    const folder = (entries[0] || '').split('/')[0];
    const stamp = folder.slice('weather_stations_'.length);
    const base = `${folder}/weather_stations_${stamp}`;
    const expected = [`${base}.shp`, `${base}.shx`, `${base}.dbf`, `${base}.prj`, `${base}.cpg`,
                      `${folder}/download_metainfo.txt`, `${folder}/weather_stations_readme.txt`,
                      `${folder}/LICENCE.txt`];
    check(sameList(entries, expected), `the entries ${show(expected)}`, entries);
    const dir = path.join(outDir, 'shapefile');
    fs.rmSync(dir, { recursive: true, force: true });
    execFileSync('unzip', ['-q', '-o', got.file, '-d', dir]);
    const info = execFileSync('ogrinfo', ['-ro', '-so', '-al', path.join(dir, `${base}.shp`)],
                              { encoding: 'utf8' });
    check(info.includes(`Feature Count: ${filterRows.rows.length}`) && /Geometry: Point/.test(info),
          `ogrinfo reads ${filterRows.rows.length} points`, info);
  });

  await step('download XML, DBF and SpatiaLite through the page', async () => {
    const rows = filterRows.rows.length;
    for (const [fmt, suffix] of [['xmlzip', 'xml'], ['dbf', 'dbf'], ['sqlite', 'sqlite']]) {
      await choose('fmt', fmt);
      const got = await download(`weather_stations-${fmt}.zip`);
      const entries = zipEntries(got.file);
      const folder = (entries[0] || '').split('/')[0];
      const main = `${folder}/weather_stations_${folder.slice('weather_stations_'.length)}.${suffix}`;
      check(entries[0] === main && entries.includes(`${folder}/download_metainfo.txt`),
            `a ${fmt} archive with ${main} and the metainfo`, entries);
      const dir = path.join(outDir, fmt);
      fs.rmSync(dir, { recursive: true, force: true });
      execFileSync('unzip', ['-q', '-o', got.file, '-d', dir]);
      const file = path.join(dir, main);
      let count;
      if (fmt === 'xmlzip') {
        count = (fs.readFileSync(file, 'utf8').match(/<dataRow>/g) || []).length;
      } else if (fmt === 'dbf') {
        const info = execFileSync('ogrinfo', ['-ro', '-so', '-al', file], { encoding: 'utf8' });
        count = Number((info.match(/Feature Count: (\d+)/) || [])[1]);
      } else {
        count = Number(execFileSync('sqlite3', ['-batch', '-cmd', '.load mod_spatialite', file,
                                                'SELECT count(*) FROM weather_stations'],
                                    { encoding: 'utf8' }).trim());
      }
      check(count === rows, `the ${fmt} file holds the ${rows} rows`, `${count} rows`);
    }
    await choose('fmt', 'html');
  });

  await step('a DBF and a Shapefile of the districts open in GDAL and LibreOffice with "Aimé"', async () => {
    await choose('vw', 'districts');
    for (const fmt of ['dbf', 'shp']) {
      await choose('fmt', fmt);
      const got = await download(`districts-${fmt}.zip`);
      const dir = path.join(outDir, `districts-${fmt}`);
      fs.rmSync(dir, { recursive: true, force: true });
      execFileSync('unzip', ['-q', '-o', got.file, '-d', dir]);
      const entries = zipEntries(got.file);
      const table = path.join(dir, entries.find((e) => e.endsWith('.dbf')));
      check(entries.some((e) => e.endsWith('.cpg')), `the ${fmt} archive has a .cpg`, entries);
      const info = execFileSync('ogrinfo', ['-ro', '-al', '-mdd', 'SHAPEFILE', table],
                                { encoding: 'utf8' });
      check(info.includes('SOURCE_ENCODING=UTF-8') && info.includes('Aimé Berthod'),
            `GDAL reads the ${fmt} table as UTF-8 with "Aimé Berthod"`, info.slice(0, 600));
      // Calc's dBase import asks for the character set: UTF-8.
      const profile = path.join(outDir, 'lo-profile');
      execFileSync('soffice', ['--headless', '--norestore', `-env:UserInstallation=file://${profile}`,
                               '--infilter=dBase:UTF-8',
                               '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1',
                               '--outdir', dir, table],
                   { env: { ...process.env, HOME: outDir }, stdio: 'ignore', timeout: 120000 });
      const csv = fs.readFileSync(path.join(dir, path.basename(table).replace(/\.dbf$/, '.csv')),
                                  'utf8');
      check(csv.includes('"Aimé Berthod"'), `LibreOffice reads "Aimé Berthod" from the ${fmt} table`,
            csv.slice(0, 400));
    }
    await choose('fmt', 'html');
  });

  await step('page forward and back with the paging icons', async () => {
    await choose('vw', 'observations');
    await choose('c0', 'temperature_c');
    await choose('x0', 'gt');
    await paramsFrame().locator('#v0').fill('24');
    // Enter in the value field shows the results, like the results button.
    await navigation(resultsFrame(), () => paramsFrame().locator('#v0').press('Enter'));
    const frame = resultsFrame();
    const total = sqlRows(`SELECT count(*) AS n FROM observations WHERE temperature_c > '24'`)[0].n;
    const ids = sqlRows(`SELECT obs_id FROM observations WHERE temperature_c > '24'`).map((r) => String(r.obs_id));
    check(total > 50 && total < 2000, 'the demo data give between 50 and 2000 rows', total);
    const pages = Math.ceil(total / 25);
    const expectPage = async (number, first, last) => {
      const counts = await pageCount(frame);
      const text = `Page ${number}/${pages} [rows: ${first} - ${last} / total rows: ${total}]`;
      check(counts.length === 2 && counts.every((c) => c === text), `paging bars reading "${text}"`, counts);
      const table = await resultTable(frame);
      check(table && sameList(table.rows.map((r) => r[0]), ids.slice(first - 1, last)),
            `the rows ${first} to ${last} (obs_id ${ids[first - 1]} to ${ids[last - 1]})`,
            table && table.rows.map((r) => r[0]));
    };
    const icon = async (alt) => {
      const link = frame.locator(`a:has(img[alt="${alt}"])`).first();
      check(await link.count() === 1, `an active "${alt}" icon`, await frame.content());
      await navigation(frame, () => link.click());
    };
    await expectPage(1, 1, 25);
    check(await frame.locator('img.icon_disabled').count() === 4,
          'on the first page the first and previous icons (both bars) are disabled',
          await frame.locator('img.icon_disabled').count());
    await screenshot(page, 'results.png');
    await icon('next');
    await expectPage(2, 26, 50);
    await icon('next');
    await expectPage(3, 51, 75);
    await icon('prev');
    await expectPage(2, 26, 50);
    await icon('last');
    await expectPage(pages, (pages - 1) * 25 + 1, total);
    await icon('first');
    await expectPage(1, 1, 25);
  });

  await step('aggregate: group, count, HAVING, drill down', async () => {
    await choose('vw', 'weather_stations');
    await choose('q', 'aggregate');
    check(await paramsFrame().locator('select[name="gc0"]').count() === 1 &&
          await paramsFrame().locator('select[name="ac0"]').count() === 1,
          'the aggregate form with a group row and an aggregate row',
          await paramsFrame().evaluate(() => document.body.innerText));
    await choose('gc0', 'district');
    await choose('gx0', 'ne');
    const popup = await openHelp('searchFieldValueAggregate', 'gc0');
    const offered = await helpValues(popup);
    check(offered.length === stations.length, `the ${stations.length} districts in the help pop-up`,
          offered);
    await pickHelpValue(popup, 'Borgo Nuovo');
    check(await inputValue('gv0') === 'Borgo Nuovo', 'the group value input holds "Borgo Nuovo"',
          await inputValue('gv0'));
    await choose('ac0', 'station_id');
    await choose('af0', 'count');
    await choose('hc0', 'ge');
    await paramsFrame().locator('input[name="hv0"]').fill('7');
    await pressForResults('go');
    const frame = resultsFrame();
    const table = await resultTable(frame);
    const expected = sqlRows(`SELECT district, count(station_id) AS n FROM weather_stations
                              WHERE district <> 'Borgo Nuovo' GROUP BY district
                              HAVING count(station_id) >= 7 ORDER BY district`);
    check(table && table.titles.length === 3 && table.titles[0] === 'district' &&
          table.titles[2] === 'DrillDown', 'the columns district, the count and DrillDown',
          table && table.titles);
    const groups = table.rows.map((r) => [r[0], r[1]]).sort();
    check(sameList(groups, expected.map((e) => [e.district, String(e.n)]).sort()),
          `the groups ${show(expected)}`, groups);
    await screenshot(page, 'aggregate.png');
    const row = frame.locator('table.results_table tr', { hasText: "Pont d'Arvel" });
    const [detail] = await Promise.all([
      context.waitForEvent('page'),
      row.locator('a.drill_down_anchor', { hasText: 'HTML' }).click(),
    ]);
    await detail.waitForLoadState('load');
    const rows = await resultTable(detail.mainFrame());
    const group = expected.find((e) => e.district === "Pont d'Arvel");
    check(rows && rows.rows.length === group.n && rows.rows.every((r) => r[3] === "Pont d'Arvel"),
          `the ${group.n} stations of Pont d'Arvel`, rows);
    await detail.close();
    await choose('q', 'filter');
  });

  await step('a hostile value stays text', async () => {
    await choose('c0', 'name');
    await choose('x0', 'eq');
    await paramsFrame().locator('#v0').fill(HOSTILE);
    await navigation(paramsFrame(), () => paramsFrame().locator('input[name="addf"]').click());
    check(await inputValue('v0') === HOSTILE, 'the redrawn form shows the value as typed',
          await inputValue('v0'));
    const injected = async (frame) => frame.evaluate(() =>
      document.querySelectorAll('img[src="x"]').length + [...document.scripts]
        .filter((s) => s.text.includes('qp-xss')).length);
    check(await injected(paramsFrame()) === 0, 'no element made from the value in the form',
          await paramsFrame().content());
    await choose('c1', 'district');
    await choose('x1', 'eq');
    const popup = await openHelp('searchFieldValueFilter', 'c1');
    const conditions = await popup.locator('ul li').allInnerTexts();
    check(sameList(conditions, [`name equal to ${HOSTILE}`]),
          'the help pop-up lists the value as text', conditions);
    check(await injected(popup.mainFrame()) === 0, 'no element made from the value in the pop-up',
          await popup.content());
    await popup.close();
    await pressForResults('go');
    const table = await resultTable(resultsFrame());
    check(table && table.rows.length === 0, 'no station has that name', table);
    await pressForResults('gu');
    const url = await resultsFrame().locator('#query_url').inputValue();
    check(!url.includes('<') && !url.includes('"'), 'the address carries the value URL-escaped', url);
    check(await injected(resultsFrame()) === 0, 'no element made from the value on the URL page',
          await resultsFrame().content());
  });

  // The map's features, each with the middle of its drawn shape in the
  // window, found through the layer the page keeps.
  async function mapShapes(frame) {
    const frameBox = await page.locator('frame[name="results"]').boundingBox();
    const shapes = await frame.evaluate(() => {
      const out = [];
      qpMap.layer.eachLayer((l) => {
        const r = l.getElement().getBoundingClientRect();
        out.push({ properties: l.feature.properties, x: r.x + r.width / 2, y: r.y + r.height / 2 });
      });
      return out;
    });
    return shapes.map((s) => ({ ...s, x: s.x + frameBox.x, y: s.y + frameBox.y }));
  }

  async function openMap() {
    await choose('fmt', 'map');
    await pressForResults('go');
    await resultsFrame().waitForSelector('body[data-map-ready]');
    return resultsFrame();
  }

  await step('the map of a known query: one shape per feature, a pop-up, the table', async () => {
    const expected = sqlRows(`SELECT station_id, code, name FROM weather_stations
                              WHERE district = 'Pont d''Arvel' AND status = 'active'
                              AND geom IS NOT NULL ORDER BY station_id`);
    await choose('c0', 'district');
    await choose('x0', 'eq');
    await paramsFrame().locator('#v0').fill("Pont d'Arvel");
    await choose('c1', 'status');
    await choose('x1', 'eq');
    await paramsFrame().locator('#v1').fill('active');
    const formats = await optionValues('fmt');
    check(['geojson', 'gpkg', 'map'].every((f) => formats.includes(f)),
          'the form offers GeoJSON, GeoPackage and the map for a spatial view', formats);
    const frame = await openMap();
    const drawn = await frame.locator('#qp_map path.leaflet-interactive').count();
    check(drawn === expected.length, `${expected.length} drawn shapes, one per station`, drawn);
    const shapes = await mapShapes(frame);
    const target = shapes.find((s) => s.properties.code === expected[0].code);
    check(target, `the station ${expected[0].code} is drawn`, shapes);
    await page.mouse.click(target.x, target.y);
    const popup = frame.locator('.leaflet-popup-content');
    await popup.waitFor();
    const text = await popup.innerText();
    check(text.includes(expected[0].name) && text.includes(expected[0].code),
          `the pop-up shows the row of ${expected[0].code}`, text);
    await page.waitForTimeout(400);  // the pop-up fades in
    await screenshot(page, 'map.png');

    // A phone-sized window shows the same map.
    const phone = await context.newPage();
    await phone.setViewportSize({ width: 390, height: 844 });
    await phone.goto(frame.url(), { waitUntil: 'load' });
    await phone.waitForSelector('body[data-map-ready]');
    const phoneMap = await phone.locator('#qp_map').boundingBox();
    check(phoneMap && phoneMap.width >= 380 && phoneMap.height >= 600,
          'the map fills the phone-sized window', phoneMap);
    const phoneDrawn = await phone.locator('#qp_map path.leaflet-interactive').count();
    check(phoneDrawn === expected.length, `${expected.length} shapes on the phone too`, phoneDrawn);
    await screenshot(phone, 'map-phone.png');
    await phone.close();

    await navigation(frame, () => frame.locator('#qp_table_link').click());
    const table = await resultTable(resultsFrame());
    check(table && sameList(table.rows.map((r) => r[1]), expected.map((e) => e.code)),
          `the table of the same stations ${show(expected)}`, table);
    check(await resultsFrame().locator('#qp_map_link').count() === 1, 'the table links to the map',
          await resultsFrame().content());
  });

  await step('a hostile stored text shows as text in the map pop-up', async () => {
    sqlRows(`INSERT INTO stations_data (station_id, code, name, district_id, elevation_m, status, geom)
             VALUES (9001, 'VSX01', '${HOSTILE.replace(/'/g, "''")}', NULL, 500, 'active',
                     MakePoint(10.31, 45.33, 4326))`);
    try {
      await choose('c0', 'code');
      await choose('x0', 'eq');
      await paramsFrame().locator('#v0').fill('VSX01');
      await choose('c1', '');
      const frame = await openMap();
      const shapes = await mapShapes(frame);
      check(shapes.length === 1, 'one shape', shapes);
      await page.mouse.click(shapes[0].x, shapes[0].y);
      const popup = frame.locator('.leaflet-popup-content');
      await popup.waitFor();
      const text = await popup.innerText();
      check(text.includes(HOSTILE), 'the pop-up shows the stored markup as text', text);
      const injected = await frame.evaluate(() => document.querySelectorAll('img[src="x"]').length +
        [...document.scripts].filter((s) => s.text.includes('qp-xss')).length);
      check(injected === 0, 'no element made from the stored text', await frame.content());
    } finally {
      sqlRows('DELETE FROM stations_data WHERE station_id = 9001');
    }
    await choose('c0', 'district');
    await choose('x0', 'eq');
    await paramsFrame().locator('#v0').fill("Pont d'Arvel");
    await choose('c1', 'status');
    await choose('x1', 'eq');
    await paramsFrame().locator('#v1').fill('active');
  });

  // The demo sets EscapeStoredText: stored markup is shown as text on the
  // result page, and an hl_ value that is no safe address is no link.
  await step('hostile stored texts show as text on the result page', async () => {
    const site = "javascript:alert('qp-xss-3')";
    sqlRows(`INSERT INTO stations_data (station_id, code, name, district_id, elevation_m, status,
                                        hl_website, geom)
             VALUES (9002, 'VSX02', '${HOSTILE.replace(/'/g, "''")}', NULL, 500, 'active',
                     '${site.replace(/'/g, "''")}', MakePoint(10.31, 45.33, 4326))`);
    const fmt = await paramsFrame().locator('select[name="fmt"]').inputValue();
    const saved = [await inputValue('v0'), await inputValue('v1')];
    try {
      await choose('c0', 'code');
      await choose('x0', 'eq');
      await paramsFrame().locator('#v0').fill('VSX02');
      await choose('c1', '');
      await choose('fmt', 'html');
      await pressForResults('go');
      const table = await resultTable(resultsFrame());
      check(table && table.rows.length === 1 && table.rows[0].includes(HOSTILE) &&
            table.rows[0].includes(site), 'the stored name and address shown as text', table);
      const found = await resultsFrame().evaluate(() => ({
        injected: document.querySelectorAll('img[src="x"]').length +
          [...document.scripts].filter((s) => s.text.includes('qp-xss')).length,
        links: [...document.querySelectorAll('a[href]')]
          .filter((a) => a.getAttribute('href').toLowerCase().startsWith('javascript')).length,
      }));
      check(found.injected === 0 && found.links === 0,
            'no element and no javascript: link made from the stored texts',
            await resultsFrame().content());
    } finally {
      sqlRows('DELETE FROM stations_data WHERE station_id = 9002');
    }
    await choose('c0', 'district');
    await choose('x0', 'eq');
    await paramsFrame().locator('#v0').fill(saved[0]);
    await choose('c1', 'status');
    await choose('x1', 'eq');
    await paramsFrame().locator('#v1').fill(saved[1]);
    await choose('fmt', fmt);
  });

  await step('download GeoJSON and GeoPackage through the page and open them', async () => {
    const expected = sqlRows(`SELECT count(*) AS n FROM weather_stations
                              WHERE district = 'Pont d''Arvel' AND status = 'active'`)[0].n;
    await choose('fmt', 'geojson');
    let got = await download('weather_stations-geojson.zip');
    let entries = zipEntries(got.file);
    const geojsonEntry = entries.find((e) => e.endsWith('.geojson'));
    const collection = JSON.parse(zipEntry(got.file, geojsonEntry));
    check(collection.type === 'FeatureCollection' && collection.features.length === expected &&
          collection.features.every((f) => f.geometry.type === 'Point'),
          `a FeatureCollection of ${expected} stations`, collection);
    await choose('fmt', 'gpkg');
    got = await download('weather_stations-gpkg.zip');
    entries = zipEntries(got.file);
    const gpkgEntry = entries.find((e) => e.endsWith('.gpkg'));
    const dir = path.join(outDir, 'geopackage');
    fs.rmSync(dir, { recursive: true, force: true });
    execFileSync('unzip', ['-q', '-o', got.file, '-d', dir]);
    const file = path.join(dir, gpkgEntry);
    const report = execFileSync('/usr/bin/python3',
      ['/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py', file],
      { encoding: 'utf8' });
    check(report.trim() === '', 'GDAL\'s validator finds nothing to report', report);
    const info = execFileSync('ogrinfo', ['-ro', '-so', '-al', file], { encoding: 'utf8' });
    check(info.includes(`Feature Count: ${expected}`) && /Geometry: Point/.test(info),
          `ogrinfo reads ${expected} points`, info);
  });

  await step('a query by area: the form\'s area row, the rows in the box, paging keeps it', async () => {
    const box = '10.0,45.0,10.3,45.2';
    const ids = sqlRows('SELECT station_id FROM weather_stations WHERE ' +
                        'ST_Intersects(geom, BuildMbr(10.0, 45.0, 10.3, 45.2, 4326))')
      .map((r) => String(r.station_id));
    check(ids.length > 25 && ids.length < 50, 'the box holds between one and two pages of stations',
          ids.length);
    const form = `${cgiUrl}?in=demo&target=form&vw=weather_stations&q=filter&bbox=${encodeURIComponent(box)}`;
    await navigation(paramsFrame(), () => paramsFrame().goto(form));
    check(await paramsFrame().locator('input[name="bbox"]').inputValue() === box,
          'the form shows the box as its area row', await paramsFrame().content());
    await pressForResults('go');
    const frame = resultsFrame();
    const counts = await pageCount(frame);
    const text = `Page 1/2 [rows: 1 - 25 / total rows: ${ids.length}]`;
    check(counts.length === 2 && counts.every((c) => c === text), `paging bars reading "${text}"`, counts);
    const first = (await resultTable(frame)).rows.map((r) => r[0]);
    const next = frame.locator('a:has(img[alt="next"])').first();
    check(decodeURIComponent(await next.getAttribute('href')).includes(`&bbox=${box}`),
          'the next icon carries the box', await next.getAttribute('href'));
    await navigation(frame, () => next.click());
    const second = (await resultTable(frame)).rows.map((r) => r[0]);
    check(sameList([...first, ...second].sort(), [...ids].sort()),
          `the two pages hold the ${ids.length} stations in the box`, { first, second });
  });

  await step('reset: a fresh form in a fresh window', async () => {
    await Promise.all([
      page.waitForURL(/[?&]rst=/, { waitUntil: 'load' }),
      paramsFrame().locator('input[name="rst"]').click(),
    ]);
    const frames = page.frames().map((f) => f.name()).filter(Boolean).sort();
    check(sameList(frames, ['params', 'results']), 'one window with the two frames again', frames);
    check(await paramsFrame().locator('select[name="vw"]').inputValue() === '',
          'no view chosen', await paramsFrame().locator('select[name="vw"]').inputValue());
    check(await resultsFrame().title() === 'void', 'an empty results frame',
          await resultsFrame().content());
  });
}

fs.mkdirSync(outDir, { recursive: true });
run().catch((error) => {
  console.error(error);
  process.exit(1);
});
