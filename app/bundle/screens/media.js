// Camera, timecode, LAN transfer and audio drop: one tab each.
(function mediaScreens() {
  'use strict';
  const { view, text, button, field, addTab } = TarnSample;

  // Camera: the picture, the manual settings and a photo button.
  if (Tarn.modules.TarnCamera) {
    const camera = view('TarnCameraView', { facing: 'back', flash: 'off', preset: 'photo', style: { flexGrow: 1 } });
    // Without a camera the view itself says why and how to try with the test pattern.
    const status = text('', { height: 28 });
    camera.addListener('onReady', () => status.setProps({ text: 'Kamera připravena' }));
    camera.addListener('onZoomChange', (e) => status.setProps({ text: 'Zoom ' + e.zoom.toFixed(1) + '×' }));
    let manual = false;
    const settings = { enabled: false, iso: 400, shutterSeconds: 1 / 50, whiteBalanceK: 5600 };
    const controls = view('View', { style: { flexDirection: 'row' } }, [
      button('Vyfotit', () => camera.call('takePhoto')
        .then((photo) => status.setProps({ text: 'Fotka ' + photo.width + '×' + photo.height + ': ' + photo.uri }))
        .catch((e) => status.setProps({ text: 'Fotka selhala: ' + e.message }))),
      button('Ruční nastavení', () => {
        manual = !manual;
        settings.enabled = manual;
        camera.setProps({ manual: settings });
        status.setProps({ text: manual ? 'Ruční: ISO 400, 1/50 s, 5600 K' : 'Automatika' });
      }),
      button('Zoom 2×', () => camera.call('setZoom', 2, true)),
      button('Přední / zadní', () => {
        camera.facingFront = !camera.facingFront;
        camera.setProps({ facing: camera.facingFront ? 'front' : 'back' });
      }),
    ]);
    camera.addListener('onPointerUp', (e) => camera.call('focusAt', e.x, e.y));
    addTab('Kamera', view('View', { style: { padding: 12, flexGrow: 1 } }, [camera, controls, status]));
  }

  // Timecode: the running label and the scanner, which says it cannot read here.
  if (Tarn.modules.TarnTimecode) {
    const label = view('TarnTimecodeView', { fps: 25, dropFrame: false, fontSize: 64, weight: 'bold',
      colorHex: '#ffcc00', alignment: 'center', design: 'monospaced', style: { height: 100 } });
    const scanner = view('TarnTimecodeScannerView', { active: false, style: { height: 120, marginTop: 8 } });
    const said = text('', { height: 28 });
    scanner.addListener('onError', (e) => said.setProps({ text: e.message }));
    let fps = 25;
    addTab('Timecode', view('View', { style: { padding: 12 } }, [label,
      button('Snímková frekvence 25 / 29,97', () => {
        fps = fps === 25 ? 29.97 : 25;
        label.setProps({ fps: fps, dropFrame: fps !== 25 });
      }),
      button('Načíst z kamery', () => scanner.setProps({ active: true })), scanner, said]));
  }

  // LAN: probe a server by host and pin, then download a file with progress.
  if (Tarn.modules.TarnLan) {
    const lan = Tarn.modules.TarnLan;
    const host = field('Server (např. 192.168.1.20)');
    const port = field('Port', '8443');
    const pin = field('Otisk certifikátu (64 hex znaků)');
    const url = field('Adresa souboru (https://…)');
    const dest = field('Uložit do (cesta k souboru)');
    const status = text('', { height: 28 });
    const progress = text('', { height: 28 });
    lan.addListener('onProgress', (e) => progress.setProps({
      text: 'Stahuje se: ' + Math.round(e.bytes / 1024) + ' kB' + (e.total > 0 ? ' z ' + Math.round(e.total / 1024) + ' kB' : ''),
    }));
    // The probe's reason words as a person reads them.
    const probeFailure = {
      pinning: 'neprokázal se zadaným otiskem certifikátu; zkontrolujte otisk',
      timeout: 'neodpověděl včas; běží a je ve stejné síti?',
      unreachable: 'nedá se k němu připojit; zkontrolujte adresu a port',
      invalid_argument: 'vyplňte adresu, port a otisk certifikátu (64 hex znaků)',
      cancelled: 'ověření bylo zrušeno',
      network: 'spojení selhalo; zkuste to znovu',
    };
    const probe = () => lan.probe(host.value, parseInt(port.value, 10) || 0, pin.value, 3000).then((r) =>
      status.setProps({ text: r.ok ? 'Server odpovídá (' + r.latencyMs + ' ms)'
        : r.error === 'invalid_argument' ? 'Nejdřív ' + probeFailure.invalid_argument
          : 'Server neodpovídá: ' + (probeFailure[r.error] || probeFailure.network) }));
    const download = () => lan.download('stazeni', url.value, dest.value, pin.value)
      .then((r) => status.setProps({ text: 'Staženo do ' + decodeURIComponent(r.uri.replace(/^file:\/\//, '')) }))
      .catch((e) => status.setProps({ text: 'Stažení selhalo: ' + e.message }));
    addTab('Síť', view('View', { style: { padding: 12 } }, [host, port, pin, button('Ověřit server', probe),
      url, dest, view('View', { style: { flexDirection: 'row' } },
        [button('Stáhnout', download), button('Zrušit', () => lan.cancel('stazeni'))]), progress, status]));
  }

  // Audio: drop a sound file, then play what was dropped.
  if (Tarn.modules.TarnAudio) {
    const audio = Tarn.modules.TarnAudio;
    const drop = view('TarnAudioDropView', { style: { height: 160 } });
    const status = text('', { height: 28 });
    let dropped = null;
    // The drop's failure words ("tooBig", "failed") as a person reads them.
    const dropFailure = {
      tooBig: 'soubor je větší než 200 MiB',
      failed: 'soubor se nepodařilo zkopírovat; zkuste ho přetáhnout znovu',
    };
    const say = (t) => status.setProps({ text: t });
    drop.addListener('onDropHover', (e) => say(e.active ? 'Pusťte soubor' : ''));
    drop.addListener('onDropAudio', (e) => {
      if (e.error) return say('Soubor ' + e.name + ' nejde použít: ' + (dropFailure[e.error] || e.error));
      dropped = null;
      say('Načítám ' + e.name + '…');
      audio.setClips(JSON.stringify([{ id: 'dropped', kind: 'music', uri: e.uri, startSec: 0, trimInSec: 0,
        endSec: 600, points: [[0, 1]] }]))
        .then(() => {
          dropped = e;
          say('Připraveno: ' + e.name + '. Stiskněte Přehrát.');
        }, (err) => say('Soubor ' + e.name + ' nejde přehrát: ' + (err && err.message ? err.message : 'neznámá chyba')));
    });
    audio.addListener('onInterrupted', () => say('Přehrávání přerušeno'));
    addTab('Zvuk', view('View', { style: { padding: 12 } }, [text('Sem přetáhněte zvukový soubor', { height: 28 }),
      drop, view('View', { style: { flexDirection: 'row' } }, [
      button('Přehrát', () => {
        if (!dropped) return say('Není co přehrát: nejdřív do rámečku přetáhněte zvukový soubor (WAV, MP3, M4A…).');
        audio.play(0);
        say('Přehrává se ' + dropped.name);
      }),
      button('Zastavit', () => {
        audio.pause();
        if (dropped) say('Zastaveno: ' + dropped.name);
      }),
    ]), status]));
  }
})();
