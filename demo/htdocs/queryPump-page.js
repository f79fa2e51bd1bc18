// The script of queryPump's single page. The page works without it (every
// control submits, every link is an address); with it the form is redrawn
// in place without moving focus, results load in place with the address
// kept true (pushState, popstate), downloads show their progress, the
// values of a column open in a dialog and the map is drawn beside the table.
'use strict';
(function () {
  const config = JSON.parse(document.getElementById('qp-config').textContent);
  const words = config.words || {};

  function fill(text, values) {
    return text.replace(/\{(\w+)\}/g, (all, name) => (name in values ? values[name] : all));
  }

  function form() {
    return document.getElementById('qp-form');
  }

  // The form's fields as a query string, with or without the submitter.
  function formQuery(submitter, withGo) {
    const data = new FormData(form());
    if (submitter && submitter.name) data.append(submitter.name, submitter.value);
    if (!withGo) data.delete('go');
    return new URLSearchParams(data).toString();
  }

  function address(query) {
    return form().getAttribute('action') + '?' + query;
  }

  async function fetchPage(url) {
    const response = await fetch(url, { headers: { Accept: 'text/html' } });
    const text = await response.text();
    return new DOMParser().parseFromString(text, 'text/html');
  }

  function adopt(target, source) {
    target.replaceChildren(...Array.from(source.childNodes, (node) => document.importNode(node, true)));
  }

  // Puts the form of a fetched page in place of ours, keeping the focus on
  // the control of the same id.
  function replaceForm(doc) {
    const fresh = doc.getElementById('qp-form');
    if (!fresh) return false;
    const focused = document.activeElement && document.activeElement.id;
    adopt(form(), fresh);
    const heading = doc.getElementById('qp-heading');
    if (heading) document.getElementById('qp-heading').innerHTML = heading.innerHTML;
    document.title = doc.title;
    prepareForm();
    if (focused && document.getElementById(focused)) document.getElementById(focused).focus();
    // Counts the redraws, so a reader (or a test) can tell one happened.
    document.body.dataset.formVersion = String(Number(document.body.dataset.formVersion || 0) + 1);
    return true;
  }

  // Puts the results of a fetched page in place of ours; the status line
  // stays the same element, so the live region announces its new text. The
  // focus stays on the control of the same id (or the one a vanished
  // control names in data-focus-after).
  function replaceResults(doc) {
    const fresh = doc.getElementById('qp-results');
    const results = document.getElementById('qp-results');
    if (!fresh || !results) return;
    const status = document.getElementById('qp-status');
    const focused = document.activeElement;
    const focusIds = focused && focused.id && results.contains(focused)
      ? [focused.id, focused.dataset.focusAfter] : [];
    adopt(results, fresh);
    results.dataset.canonical = fresh.dataset.canonical || '';
    const freshStatus = results.querySelector('#qp-status');
    if (freshStatus) {
      freshStatus.replaceWith(status);
      status.textContent = freshStatus.textContent;
    } else {
      results.append(status);
      status.textContent = '';
    }
    prepareResults();
    for (const id of focusIds) {
      const again = id && document.getElementById(id);
      if (again && !again.hidden) {
        again.focus();
        break;
      }
    }
    document.body.dataset.resultsVersion =
      String(Number(document.body.dataset.resultsVersion || 0) + 1);
  }

  async function loadPage(url, push) {
    document.body.setAttribute('aria-busy', 'true');
    try {
      const doc = await fetchPage(url);
      replaceForm(doc);
      replaceResults(doc);
      if (push) {
        const canonical = document.getElementById('qp-results').dataset.canonical;
        history.pushState({ qp: true }, '', canonical || url);
      }
    } catch (error) {
      window.location.href = url;
    } finally {
      document.body.removeAttribute('aria-busy');
    }
  }

  async function redrawForm(submitter) {
    const url = address(formQuery(submitter, false));
    try {
      replaceForm(await fetchPage(url));
    } catch (error) {
      window.location.href = url;
    }
  }

  // --- Downloads with progress ------------------------------------------
  function bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(1) + ' MB';
  }

  function fileName(response, fallback) {
    const disposition = response.headers.get('Content-Disposition') || '';
    const utf8 = /filename\*=UTF-8''([^;]+)/i.exec(disposition);
    if (utf8) return decodeURIComponent(utf8[1]);
    const plain = /filename="?([^";]+)"?/i.exec(disposition);
    return plain ? plain[1] : fallback;
  }

  async function download(url, button) {
    const progress = document.querySelector('.qp-progress');
    const say = (text) => { if (progress) progress.textContent = text; };
    if (button) button.setAttribute('aria-busy', 'true');
    say(words.preparing || '…');
    try {
      const response = await fetch(url);
      const type = response.headers.get('Content-Type') || '';
      if (!response.ok || type.startsWith('text/html')) {
        window.location.href = url;  // the program's own page tells why
        return;
      }
      const total = Number(response.headers.get('Content-Length')) || 0;
      const reader = response.body.getReader();
      const parts = [];
      let received = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        received += value.length;
        say(fill(words.received || '{received}', {
          received: total ? bytes(received) + ' / ' + bytes(total) : bytes(received),
        }));
      }
      const blob = new Blob(parts, { type: type });
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = fileName(response, 'download');
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    } catch (error) {
      window.location.href = url;
    } finally {
      if (button) button.removeAttribute('aria-busy');
    }
  }

  // --- The values dialog -------------------------------------------------
  function valuesUrl(columnField, valueField) {
    const f = form();
    const params = new URLSearchParams();
    params.set('in', config.instance);
    params.set('vw', f.elements.vw ? f.elements.vw.value : '');
    params.set('f', valueField.id);
    params.set('c', columnField.value);
    // The other filter rows are the conditions the values are counted under.
    let n = 0;
    for (const select of f.querySelectorAll('select[name^="c"], select[name^="gc"]')) {
      const match = /^g?c(\d+)$/.exec(select.name);
      if (!match || select === columnField) continue;
      const prefix = select.name.startsWith('g') ? 'g' : '';
      const op = f.elements[prefix + 'x' + match[1]];
      const value = f.elements[prefix + 'v' + match[1]];
      params.set('c' + n, select.value);
      params.set('x' + n, op ? op.value : '');
      params.set('v' + n, value ? value.value : '');
      n += 1;
    }
    params.set('cnt', String(n));
    // The values are counted within the query's area too.
    for (const name of ['bbox', 'bbox-crs'])
      if (f.elements[name] && f.elements[name].value) params.set(name, f.elements[name].value);
    return config.cgiUrl + '?' + params.toString();
  }

  async function openValues(button) {
    const columnField = document.getElementById(button.dataset.column);
    const valueField = document.getElementById(button.dataset.value);
    if (!columnField || !valueField || !columnField.value) return;
    const doc = await fetchPage(valuesUrl(columnField, valueField));
    const values = [];
    for (const row of doc.querySelectorAll('table tr')) {
      const cells = row.querySelectorAll('td');
      if (cells.length < 2) continue;
      values.push({ count: cells[0].textContent.trim(), value: cells[1].textContent });
    }
    const notes = Array.from(doc.querySelectorAll('h1')).slice(1).map((h) => h.textContent);

    const dialog = document.createElement('dialog');
    dialog.className = 'qp-dialog';
    dialog.setAttribute('aria-labelledby', 'qp-dialog-title');
    const title = document.createElement('h2');
    title.id = 'qp-dialog-title';
    title.textContent = columnField.value + ' — ' + (words.valuesHeading || '');
    const label = document.createElement('label');
    label.textContent = words.filterValues || '';
    const filter = document.createElement('input');
    filter.type = 'text';
    filter.id = 'qp-dialog-filter';
    label.htmlFor = filter.id;
    const list = document.createElement('ul');
    for (const item of values) {
      const li = document.createElement('li');
      const choice = document.createElement('button');
      choice.type = 'button';
      choice.textContent = item.value + ' ' + item.count;
      choice.addEventListener('click', () => {
        valueField.value = item.value;
        dialog.close();
      });
      li.append(choice);
      list.append(li);
    }
    filter.addEventListener('input', () => {
      const wanted = filter.value.toLowerCase();
      for (const li of list.children)
        li.hidden = !li.textContent.toLowerCase().includes(wanted);
    });
    const close = document.createElement('button');
    close.type = 'button';
    close.textContent = words.close || 'Close';
    close.addEventListener('click', () => dialog.close());
    dialog.append(title, label, filter, list);
    for (const note of notes) {
      const p = document.createElement('p');
      p.textContent = note;
      dialog.append(p);
    }
    dialog.append(close);
    dialog.addEventListener('close', () => {
      dialog.remove();
      valueField.focus();
    });
    document.body.append(dialog);
    dialog.showModal();
    filter.focus();
  }

  // --- The map -----------------------------------------------------------
  // Leaflet, loaded once when the page did not bring it.
  let leafletLoading = null;
  function loadLeaflet() {
    if (window.L) return Promise.resolve();
    if (!leafletLoading) {
      const base = (config.map && config.map.leaflet) || '';
      const css = document.createElement('link');
      css.rel = 'stylesheet';
      css.href = base + '/leaflet.css';
      document.head.append(css);
      leafletLoading = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = base + '/leaflet.js';
        script.onload = resolve;
        script.onerror = reject;
        document.head.append(script);
      });
    }
    return leafletLoading;
  }

  // The map drawn last, whose view "Show only this area" asks for.
  let shownMap = null;

  // The map's view as "west,south,east,north" in longitude and latitude,
  // widened outwards to digits about a thousandth of the view's size, and
  // kept within -180..180 and -90..90.
  function areaOfView(map) {
    const bounds = map.getBounds();
    const span = Math.max(bounds.getEast() - bounds.getWest(),
                          bounds.getNorth() - bounds.getSouth(), 1e-7);
    const digits = Math.min(7, Math.max(0, Math.ceil(-Math.log10(span / 1000))));
    const unit = 10 ** digits;
    const clamp = (value, limit) => Math.min(limit, Math.max(-limit, value));
    return [
      clamp(Math.floor(bounds.getWest() * unit) / unit, 180),
      clamp(Math.floor(bounds.getSouth() * unit) / unit, 90),
      clamp(Math.ceil(bounds.getEast() * unit) / unit, 180),
      clamp(Math.ceil(bounds.getNorth() * unit) / unit, 90),
    ].map((value) => value.toFixed(digits)).join(',');
  }

  function showThisArea(button) {
    if (!shownMap || !shownMap.getContainer().isConnected) return;
    loadPage(button.dataset.base + '&bbox=' + encodeURIComponent(areaOfView(shownMap)), true);
  }

  async function drawMap() {
    const element = document.getElementById('qp-map');
    if (!element || element.dataset.drawn || !config.map) return;
    await loadLeaflet();
    if (element.dataset.drawn || !element.isConnected) return;
    element.dataset.drawn = '1';
    const map = window.L.map(element, { keyboard: true });
    shownMap = map;
    const options = config.map || {};
    if (options.tiles)
      window.L.tileLayer(options.tiles, { attribution: options.attribution || '' }).addTo(map);
    window.L.control.scale().addTo(map);
    const response = await fetch(element.dataset.src);
    const data = await response.json();
    const layer = window.L.geoJSON(data, {
      onEachFeature(feature, shape) {
        const table = document.createElement('table');
        for (const [name, value] of Object.entries(feature.properties || {})) {
          const row = table.insertRow();
          row.insertCell().textContent = name;
          row.insertCell().textContent = value === null ? '' : String(value);
        }
        shape.bindPopup(table);
      },
      pointToLayer(feature, latlng) {
        return window.L.circleMarker(latlng, { radius: 6 });
      },
    }).addTo(map);
    const bounds = layer.getBounds();
    if (bounds.isValid()) map.fitBounds(bounds, { maxZoom: 16 });
    else map.setView([0, 0], 1);
    const count = document.getElementById('qp-map-count');
    const shown = (data.features || []).length;
    if (count)
      count.textContent = fill(words.featuresShown || '', {
        shown: String(shown),
        total: element.dataset.total || String(shown),
      });
  }

  // --- Wiring --------------------------------------------------------------
  function prepareForm() {
    for (const button of document.querySelectorAll('.qp-update')) button.hidden = true;
    for (const button of document.querySelectorAll('.qp-values')) button.hidden = false;
  }

  function prepareResults() {
    // The view's box needs the map, which needs the script.
    if (config.map && document.getElementById('qp-map'))
      for (const button of document.querySelectorAll('.qp-this-area')) button.hidden = false;
    drawMap();
  }

  document.addEventListener('change', (event) => {
    const target = event.target;
    if (target.form === form() && target.hasAttribute('data-redraw')) redrawForm(null);
  });

  document.addEventListener('submit', (event) => {
    if (event.target !== form()) return;
    event.preventDefault();
    const submitter = event.submitter;
    if (!submitter || submitter.name !== 'go') {
      redrawForm(submitter);
      return;
    }
    const url = address(formQuery(submitter, true));
    const fmt = form().elements.fmt ? form().elements.fmt.value : 'html';
    if (fmt === 'html' || fmt === 'map' || fmt === '') loadPage(url, true);
    else download(url, submitter);
  });

  document.addEventListener('click', (event) => {
    const link = event.target.closest('a');
    const button = event.target.closest('button.qp-values');
    if (button) {
      event.preventDefault();
      openValues(button);
      return;
    }
    const area = event.target.closest('button.qp-this-area');
    if (area) {
      showThisArea(area);
      return;
    }
    if (!link || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
    if (link.classList.contains('qp-download')) {
      event.preventDefault();
      download(link.href, link);
    } else if (link.hasAttribute('data-nav') || link.classList.contains('qp-retry')) {
      event.preventDefault();
      loadPage(link.href, true);
    }
  });

  window.addEventListener('popstate', () => loadPage(window.location.href, false));

  prepareForm();
  prepareResults();
}());
