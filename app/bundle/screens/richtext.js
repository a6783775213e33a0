// Rich text: a comment box with formatting buttons and @mentions of the crew.
(function richTextScreen() {
  'use strict';
  if (!Tarn.modules.TarnRichText) return;
  const { view, text, button, addTab, savedDocument, save, counted } = TarnSample;

  const crew = [
    { name: 'Jana Nováková', username: 'jana' },
    { name: 'Petr Svoboda', username: 'petr' },
    { name: 'Karel Dvořák', username: 'karel' },
  ];
  // The comment last written, kept across runs; at first the sample's own.
  const saved = savedDocument('sample-comment', (v) => Array.isArray(v));
  const editor = view('TarnRichTextView', {
    initial: saved.value ? JSON.stringify(saved.value) : JSON.stringify([
      { t: 'text', s: 'Scéna 12 je hotová, ' },
      { t: 'mention', name: crew[0].name, username: crew[0].username },
      { t: 'text', s: ' prosím o kontrolu ' },
      { t: 'text', s: 'do pátku', b: true },
      { t: 'text', s: '.' },
    ]),
    fontSize: 15,
    scheme: 'light',
    allowMentions: true,
    autoFocus: true,
    style: { height: 60, marginBottom: 8 },
  });
  let seq = 0;
  const command = (c) => editor.setProps({ command: JSON.stringify(Object.assign({ seq: ++seq }, c)) });
  const mark = (m) => command({ kind: 'mark', mark: m });

  const status = text(saved.note || 'Komentář se uloží po chvíli psaní.', { height: 60 });
  // What the person reads after a save: that it is kept, and how long it is (a mention is one word).
  const words = (doc) => {
    let all = '';
    for (const node of JSON.parse(doc)) all += node.t === 'mention' ? ' @ ' : node.s || '';
    return all.split(/\s+/).filter((w) => w !== '').length;
  };
  const keep = (doc, done) => {
    const n = counted(words(doc), 'slovo', 'slova', 'slov');
    const said = (done ? 'Hotovo, komentář je uložen' : 'Komentář je uložen') + ' (' + n + ').';
    save('sample-comment', doc).then(
      () => status.setProps({ text: said }),
      (e) => status.setProps({ text: 'Komentář se nepodařilo uložit: ' + e.message }));
  };
  const suggestions = view('View', { style: { flexDirection: 'row', height: 36 } });
  let shown = [];
  const showSuggestions = (active, query) => {
    shown.forEach((b) => suggestions.removeChild(b));
    shown = [];
    if (!active) return;
    const q = query.toLowerCase();
    crew.filter((p) => p.name.toLowerCase().startsWith(q) || p.username.startsWith(q)).forEach((p) => {
      const b = button('@' + p.name, () => command({ kind: 'insertMention', mention: p }));
      suggestions.appendChild(b);
      shown.push(b);
    });
  };

  editor.addListener('onHeight', (e) => editor.setProps({ style: { height: Math.max(60, e.height), marginBottom: 8 } }));
  editor.addListener('onMention', (e) => showSuggestions(e.active, e.query));
  editor.addListener('onDocChange', (e) => keep(e.doc, false));
  editor.addListener('onDone', (e) => keep(e.doc, true));

  const tools = view('View', { style: { flexDirection: 'row' } }, [
    button('Tučně', () => mark({ b: true })),
    button('Kurzíva', () => mark({ i: true })),
    button('Podtržení', () => mark({ u: true })),
    button('Červeně', () => mark({ c: '#d0312d' })),
    button('Větší', () => mark({ sz: 20 })),
    button('Hotovo', () => command({ kind: 'blur' })),
  ]);
  addTab('Komentář', view('View', { style: { padding: 12 } }, [
    text('Komentář (napište @ a začátek jména)', { height: 28 }), editor, suggestions, tools, status]));
})();
