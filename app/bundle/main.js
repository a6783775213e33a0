// Sample JavaScript bundle: exercises every registered native module.
(function () {
  'use strict';
  const names = Object.keys(Tarn.modules);
  Tarn.log('Ukázkový bundle: moduly ' + (names.length ? names.join(', ') : '(žádné)'));

  // Screenplay editor: a small screenplay; every patch the editor sends is logged.
  if (Tarn.modules.TarnScreenplay) {
    const editor = Tarn.createView('TarnScreenplayView', {
      elementsJson: JSON.stringify([
        { id: 's1', type: 'scene', text: 'INT. BYT - NOC' },
        { id: 'a1', type: 'action', text: 'Jana vejde a rozsvítí.' },
        { id: 'c1', type: 'character', text: 'JANA' },
        { id: 'd1', type: 'dialogue', text: 'Je tu někdo?' },
      ]),
      revision: '1',
      format: 'a4',
      viewMode: 'pages',
    });
    editor.addListener('onEditorPatch', (e) => Tarn.log('Scénář: změny ' + e.patch));
    editor.call('command', JSON.stringify({
      kind: 'insertElements', afterId: 'd1',
      elements: [{ id: 't1', type: 'transition', text: 'STŘIH:' }],
    }));
  }
})();
