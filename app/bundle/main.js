// Sample JavaScript bundle: exercises every registered native module.
(function () {
  'use strict';
  const names = Object.keys(Tarn.modules);
  Tarn.log('Ukázkový bundle: moduly ' + (names.length ? names.join(', ') : '(žádné)'));
})();
