// The core's main window in a browser: polls the view once a second and
// sends each change as a JSON POST with the page's key. Every text of the
// view is written with textContent, never as markup.
'use strict';
(function () {
  const key = new URLSearchParams(location.search).get('key') || '';
  const $ = (id) => document.getElementById(id);
  let view = null;
  let tab = 'tsMonitor';
  let busy = false;

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function send(change) {
    return fetch('/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kescore-Key': key },
      body: JSON.stringify(change),
    }).then((r) => {
      $('status').textContent = r.ok ? '' : 'отказ: ' + r.status;
      setTimeout(poll, 150);
    }).catch(() => { $('status').textContent = 'нет связи с ядром'; });
  }

  function showTab(name) {
    tab = name;
    document.querySelectorAll('.page').forEach((p) => { p.hidden = p.id !== name; });
    document.querySelectorAll('.tab').forEach((b) => {
      b.classList.toggle('active', b.dataset.tab === name);
    });
    if (view) render();
  }

  function fillMemo(pre, page) {
    const text = page.lines.join('\n');
    if (pre.textContent === text) return;
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = text;
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }

  function fillRows(tbody, rows, onRow) {
    tbody.replaceChildren();
    rows.forEach((row, i) => {
      const tr = el('tr');
      row.forEach((cell) => tr.appendChild(el('td', String(cell))));
      if (onRow) onRow(tr, i);
      tbody.appendChild(tr);
    });
  }

  function fillSelect(sel, names, position) {
    if (sel.options.length !== names.length) {
      sel.replaceChildren();
      names.forEach((n, i) => { const o = el('option', n); o.value = i; sel.appendChild(o); });
    }
    if (document.activeElement !== sel) sel.value = String(position);
  }

  function setInput(input, value) {
    if (document.activeElement !== input) input.value = value;
  }

  function renderSettings(v) {
    const tree = $('tvConf');
    tree.replaceChildren();
    v.tree.forEach((n) => {
      const li = el('li', n.text);
      li.style.paddingLeft = (4 + n.depth * 16) + 'px';
      li.dataset.node = n.id;
      if (n.id === v.selected) li.classList.add('selected');
      li.addEventListener('click', () => send({ do: 'select', node: n.id }));
      tree.appendChild(li);
    });
    document.querySelectorAll('.confpage').forEach((p) => { p.hidden = p.id !== v.page; });
    $('cbReadConf').checked = v.readConf;
    setInput($('edCountPorts'), String(v.countPorts));
    const list = $('clbPorts');
    if (list.children.length !== v.checks.length) {
      list.replaceChildren();
      v.checks.forEach((c, i) => {
        const li = el('li');
        const box = el('input');
        box.type = 'checkbox';
        box.id = 'port-check-' + i;
        box.addEventListener('change', () => send({ do: 'portcheck', position: i, on: box.checked }));
        const label = el('label');
        label.appendChild(box);
        label.appendChild(el('span', ''));
        li.appendChild(label);
        list.appendChild(li);
      });
    }
    v.checks.forEach((c, i) => {
      const li = list.children[i];
      li.querySelector('span').textContent = ' ' + c[0];
      li.querySelector('input').checked = c[1];
    });
    const pp = v.portPage;
    fillSelect($('cbPriority'), v.options.priority, pp.priority);
    $('cbActive').checked = pp.active;
    setInput($('jvMaskLoop'), pp.loop);
    setInput($('JvMaskCommand'), pp.command);
    setInput($('JvMaskBetween'), pp.between);
    $('SearchProgress').value = pp.search;
    fillSelect($('cbTypePi'), v.options.typePi, v.ifPage.typePi);
    fillSelect($('cbLoopRS'), v.options.loopRS, v.ifPage.loopRS);
    fillRows($('jvGridStatistic').tBodies[0], v.stats);
    const dp = v.devPage;
    $('lblDeviceInfo').textContent = dp.info;
    $('lbStatusDev').textContent = dp.state;
    $('lblConfigurationStatus').textContent = dp.configuration;
    $('lblProgressStatus').textContent = dp.progressText;
    $('ProgressBar').value = dp.progress;
  }

  function renderNetLog(v) {
    const tbody = $('lvNetLog').tBodies[0];
    fillRows(tbody, v.netlog.map((l) => [l[0], l[1], l[2], l[3], l[4] ? 'вх.' : 'исх.']), (tr, i) => {
      tr.dataset.index = i;
      if (v.logged && v.logged.caption === v.netlog[i][0]) tr.classList.add('selected');
      tr.addEventListener('dblclick', () => send({ do: 'netlogopen', index: i }));
    });
    $('netLogFault').textContent = v.netlogFault;
    $('logPanel').hidden = !v.logged;
    if (v.logged) {
      $('tvLog').textContent = v.logged.tree.join('\n');
      $('re').textContent = v.logged.text;
    }
  }

  function renderDialogs(v) {
    const box = $('dialogs');
    const open = v.dialogs || [];
    box.replaceChildren();
    open.forEach((d) => {
      const w = el('div', undefined, 'dialog');
      w.dataset.dialog = d.id;
      w.dataset.kind = d.kind;
      w.appendChild(el('h3', d.caption));
      w.appendChild(el('div', d.text, 'text'));
      const answer = (change) => send(Object.assign({ do: 'dialog', id: d.id }, change));
      if (d.kind === 'choice') {
        const group = el('fieldset');
        group.appendChild(el('legend', 'Выбор параметра'));
        d.options.forEach((o, i) => {
          const label = el('label');
          const r = el('input');
          r.type = 'radio';
          r.name = 'choice-' + d.id;
          r.value = i + 1;
          r.checked = d.selected === i + 1;
          label.appendChild(r);
          label.appendChild(el('span', ' ' + o));
          group.appendChild(label);
          group.appendChild(el('br'));
        });
        w.appendChild(group);
      }
      let input = null;
      if (d.kind === 'input') {
        input = el('input');
        input.className = 'answer';
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') answer({ button: 'ok', text: input.value });
        });
        w.appendChild(input);
      }
      if (d.countdown) w.appendChild(el('div', d.countdown, 'countdown'));
      const buttons = el('div', undefined, 'buttons');
      const button = (caption, change) => {
        const b = el('button', caption);
        b.dataset.button = change.button;
        b.addEventListener('click', () => {
          if (d.kind === 'choice' && change.button === 'ok') {
            const chosen = w.querySelector('input[type=radio]:checked');
            change.option = chosen ? Number(chosen.value) : 0;
          }
          if (input) change.text = input.value;
          answer(change);
        });
        buttons.appendChild(b);
      };
      if (d.kind === 'message') button('Закрыть', { button: 'ok' });
      if (d.kind === 'question') { button('Да', { button: 'yes' }); button('Нет', { button: 'no' }); }
      if (d.kind === 'choice' || d.kind === 'input') {
        button('Ок', { button: 'ok' });
        button('Отмена', { button: 'cancel' });
      }
      if (d.kind !== 'pause') w.appendChild(buttons);
      box.appendChild(w);
    });
  }

  function render() {
    const v = view;
    $('caption').textContent = v.caption;
    $('visibleState').textContent = v.visible ? '(окно показано)' : '(окно скрыто)';
    document.title = v.caption;
    if (tab === 'tsMonitor') fillMemo($('mmMonitorComm'), v.monitor);
    if (tab === 'tsRSMonitor') fillMemo($('mmRSMonitor'), v.rs);
    if (tab === 'tsOSI') fillRows($('OSILog').tBodies[0], v.osi);
    if (tab === 'tsCoreConfiguration') renderSettings(v);
    if (tab === 'tsNetLog') renderNetLog(v);
    $('aboutCaption').textContent = v.about.caption;
    $('aboutProgram').textContent = v.about.program;
    $('aboutVersion').textContent = v.about.version;
    $('aboutProduct').textContent = v.about.product;
    $('aboutProductVersion').textContent = v.about.productVersion;
    // A dialog being typed into is not redrawn under the operator's hands.
    const typing = document.activeElement && document.activeElement.closest &&
      document.activeElement.closest('.dialog');
    if (!typing) renderDialogs(v);
  }

  function poll() {
    if (busy) return;
    busy = true;
    fetch('/view', { headers: { 'X-Kescore-Key': key }, cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : Promise.reject(r.status)))
      .then((v) => {
        $('status').textContent = '';
        if (v.v !== undefined && (!view || v.v !== view.v)) { view = v; render(); }
        document.body.dataset.version = String(v.v);
      })
      .catch(() => { $('status').textContent = 'нет связи с ядром'; })
      .finally(() => { busy = false; });
  }

  document.addEventListener('DOMContentLoaded', () => {
    document.querySelectorAll('.tab').forEach((b) => {
      b.addEventListener('click', () => showTab(b.dataset.tab));
    });
    $('osiClear').addEventListener('click', () => send({ do: 'osiclear' }));
    $('netLogClear').addEventListener('click', () => send({ do: 'netlogclear' }));
    $('netLogLoad').addEventListener('click', () => send({ do: 'netlogload', folder: $('netLogFolder').value }));
    $('nStatisticClear').addEventListener('click', () => send({ do: 'statsclear' }));
    $('cbReadConf').addEventListener('change', (e) => send({ do: 'readconf', on: e.target.checked }));
    $('cbActive').addEventListener('change', (e) => send({ do: 'active', on: e.target.checked }));
    $('cbPriority').addEventListener('change', (e) => send({ do: 'priority', position: Number(e.target.value) }));
    $('cbTypePi').addEventListener('change', (e) => send({ do: 'typepi', position: Number(e.target.value) }));
    $('cbLoopRS').addEventListener('change', (e) => send({ do: 'looprs', position: Number(e.target.value) }));
    $('btnSearchDevi').addEventListener('click', () => send({ do: 'search' }));
    $('btnCancelSearch').addEventListener('click', () => send({ do: 'cancelsearch' }));
    const digitsOnly = (e) => {
      if (e.key.length === 1 && !/[0-9]/.test(e.key)) e.preventDefault();
    };
    document.querySelectorAll('.timing').forEach((input) => {
      input.addEventListener('keydown', (e) => {
        digitsOnly(e);
        if (e.key === 'Enter' && input.value !== '') {
          send({ do: 'timing', tag: Number(input.dataset.tag), value: input.value });
          input.blur();
        }
      });
    });
    $('edCountPorts').addEventListener('keydown', (e) => {
      digitsOnly(e);
      if (e.key === 'Enter') { send({ do: 'countports', value: e.target.value }); e.target.blur(); }
    });
    $('nShow').addEventListener('click', () => send({ do: 'show', on: true }));
    $('nHide').addEventListener('click', () => send({ do: 'show', on: false }));
    $('btnCommandRow').addEventListener('click', () => { $('pnTop').hidden = !$('pnTop').hidden; });
    $('btnOK').addEventListener('click', () => send({
      do: 'command', address: $('edAddress').value, command: $('edTo').value,
      param: $('edParam').value, number: $('edNumber').value, d2: $('edD2').value,
    }));
    $('btnClose').addEventListener('click', () => {
      if (confirm('Завершить работу ядра?')) send({ do: 'close', confirmed: true });
    });
    showTab('tsMonitor');
    poll();
    setInterval(poll, 1000);
  });
})();
