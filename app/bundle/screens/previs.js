// Previs: a room with actors, a camera, lights and a translight backdrop
// under a light fog, shown by the 3-D scene view; the scope beside it, menus
// answered here, a still and an export.
(function previsScreen() {
  'use strict';
  const { view, text, button, addTab } = TarnSample;
  const scene3d = Tarn.modules.TarnScene3D;
  if (!scene3d) return;

  const wall = (id, x1, z1, x2, z2) => ({ id: id, name: 'Stěna', kind: 'wall', transform: {},
    geom: { x1: x1, z1: z1, x2: x2, z2: z2, h: 2.8, t: 0.12 }, material: { preset: 'plaster' } });
  const snapshot = {
    env: {
      backgroundRGB: [0.05, 0.06, 0.08],
      sun: { azimuthDeg: 140, elevationDeg: 35, lux: 2500, rgb: [1, 0.96, 0.9], castsShadow: true },
      fog: { extinction: 0.03, baseHeightM: 0, heightFalloffM: 3, rgb: [0.75, 0.78, 0.82] },
    },
    objects: [
      { id: 'floor', name: 'Podlaha', kind: 'floor', transform: {},
        geom: { polygon: [[-4, -4], [4, -4], [4, 4], [-4, 4]] }, material: { preset: 'parquet' } },
      wall('wall-n', -4, -4, 4, -4), wall('wall-w', -4, -4, -4, 4),
      { id: 'jana', name: 'Jana', kind: 'actor', transform: { x: -0.8, y: 0, z: -0.5, yaw: 20 } },
      { id: 'petr', name: 'Petr', kind: 'actor', transform: { x: 1.0, y: 0, z: -1.2, yaw: -30 } },
      { id: 'table', name: 'Stůl', kind: 'prop', transform: { x: 0.2, y: 0, z: -2.2, sx: 1.4, sy: 0.75, sz: 0.8 } },
      // A backdrop picture before the north wall, facing the camera.
      { id: 'backdrop', name: 'Translight', kind: 'prop', transform: { x: 0, y: 0.2, z: -3.8, yaw: 180 },
        translight: { url: 'https://picsum.photos/seed/tarn-previs/2048/1024', width: 6, height: 2.4, gain: 1 } },
      { id: 'cam-a', name: 'Kamera A', kind: 'camera', transform: { x: 0, y: 1.4, z: 3, yaw: 0 },
        camera: { fovDeg: 40, near: 0.05, far: 200, lensHeight: 0 } },
      { id: 'key', name: 'Klíčové světlo', kind: 'light', transform: { x: -2.5, y: 2.4, z: 1.5, yaw: -40, pitch: -30 },
        light: { type: 'spot', lumens: 12000, innerDeg: 20, outerDeg: 40, rgb: [1, 0.92, 0.8], castsShadow: true } },
      { id: 'fill', name: 'Doplňkové světlo', kind: 'light', transform: { x: 2.5, y: 2.2, z: 1, yaw: 40, pitch: -20 },
        light: { type: 'point', lumens: 4000, rgb: [0.8, 0.88, 1], castsShadow: false } },
    ],
  };

  const status = text('Scéna se načítá…', { height: 28 });
  // The statistics overlay is for whoever tunes the scene: shown on request.
  const scene = view('TarnScene3DView', { sceneRole: 'main', showsHud: false, scopeKey: 'previs-main',
    style: { flexGrow: 1 } });
  const scope = view('TarnScopeView', { scopeKey: 'previs-main', mode: 'luma', lang: 'cs',
    style: { height: 140 } });
  const say = (message) => status.setProps({ text: message });
  // Objects by the names a person gave them, not by their ids.
  const nameOf = (id) => (snapshot.objects.find((o) => o.id === id) || {}).name || 'objekt';

  let selected = null;
  scene.addListener('onReady', () => say('Scéna připravena: táhnutím otáčíte, kliknutím vybíráte.'));
  scene.addListener('onError', (e) => say('Chyba scény: ' + e.message));
  scene.addListener('onPick', (e) => {
    selected = e.id;
    scene.call('setSelection', e.id ? [e.id] : []);
    say(e.id ? 'Vybráno: ' + nameOf(e.id) : 'Nic nevybráno');
  });
  scene.addListener('onTransform', (e) => {
    if (e.phase === 'commit') {
      say(nameOf(e.id) + ': přesunuto na ' + e.x.toFixed(2).replace('.', ',') + '; ' + e.z.toFixed(2).replace('.', ',') + ' m');
    }
  });

  // Right click: the bundle answers with entries for the object under the pointer.
  scene.addListener('onContextMenu', (e) => {
    const items = e.id ? [
      { id: 'select', title: 'Vybrat: ' + nameOf(e.id) },
      { id: 'delete:' + e.id, title: 'Smazat', destructive: true, keyInput: 'Backspace', keyModifiers: ['cmd'] },
    ] : [{ id: 'nothing', title: 'Prázdné místo', disabled: true }];
    items.push({ title: 'Pohled', separatorBefore: true, children: [
      { id: 'view:orbit', title: 'Kolem scény' }, { id: 'view:top', title: 'Shora' }, { id: 'view:camera', title: 'Kamera A' }] });
    scene3d.resolveContextMenu(e.requestId, JSON.stringify(items));
  });
  scene.addListener('onMenuAction', (e) => {
    if (e.itemId === 'select' && selected) say('Vybráno: ' + nameOf(selected));
    if (e.itemId.startsWith('delete:')) {
      const id = e.itemId.slice(7);
      scene.call('apply', JSON.stringify({ remove: [id] })).then(() => say('Smazáno: ' + nameOf(id)));
    }
    if (e.itemId.startsWith('view:')) {
      const mode = e.itemId.slice(5);
      scene.call('setViewpoint', JSON.stringify(mode === 'camera' ? { mode: 'camera', cameraId: 'cam-a' }
        : { mode: mode }));
    }
  });

  scene.call('load', JSON.stringify(snapshot))
    .then(() => scene.call('setTransformTool', 'move'))
    .then(() => scene.call('setPostChain', JSON.stringify({ waveform: 'luma', measure: 'signal' })))
    .catch((e) => say('Scénu nejde načíst: ' + e.message));

  // Export: a scene view in the export role renders the frames offscreen. It
  // stays on the screen, since a view out of every window stops, but takes
  // no room and shows nothing.
  const exporter = view('TarnScene3DView', { sceneRole: 'export',
    style: { position: 'absolute', width: 0, height: 0 } });
  const exportShot = () => {
    const fps = 24;
    const frames = 24;
    say('Export začíná…');
    exporter.call('load', JSON.stringify(snapshot))
      .then(() => exporter.call('exportBegin', JSON.stringify({ width: 640, height: 360, fps: fps, codec: 'h264',
        bitrate: 4000000, keyInterval: fps, totalFrames: frames, quality: 'fast' })))
      .then(() => {
        // Frame 0 first warm (the export waits for the scene's models and sky), then every frame for real.
        const frame = (i, warm) => exporter.call('exportFrame', JSON.stringify({ index: i, cameraId: 'cam-a',
          timeSec: i / fps, durationSec: 1 / fps, fit: [0, 0, 640, 360], warm: warm }));
        let written = 0;
        let chain = frame(0, true);
        for (let i = 0; i < frames; i++) chain = chain.then(() => frame(i, false)).then(() => { written += 1; });
        return chain.then(() => written);
      })
      .then((written) => exporter.call('exportFinish').then((r) => ({ written: written, result: r })))
      .then(({ written, result }) => {
        say('Export hotový: ' + written + ' snímků, ' + result.durationSec.toFixed(2) + ' s');
        return scene3d.saveFileAs(result.uri, 'animatik.mp4');
      })
      .then((answer) => { if (answer) say(answer === 'saved' ? 'Uloženo' : 'Ukládání zrušeno'); })
      .catch((e) => say('Export: ' + e.message));
  };

  // A 4K still through camera A, offered to keep where the user chooses.
  const takeStill = () => {
    say('Snímek se pořizuje…');
    scene.call('capture', JSON.stringify({ width: 3840, height: 2160, cameraId: 'cam-a', format: 'jpeg',
      quality: 0.9, dof: true }))
      .then((r) => {
        say('Snímek ' + r.width + ' × ' + r.height + ' hotový za ' + Math.round(r.ms) + ' ms');
        return scene3d.saveFileAs(r.uri, 'snimek');
      })
      .then((answer) => { if (answer) say(answer === 'saved' ? 'Uloženo' : 'Ukládání zrušeno'); })
      .catch((e) => say('Snímek: ' + e.message));
  };

  let hud = false;
  const side = view('View', { style: { width: 260, padding: 8 } }, [
    // The waveform is of the camera's picture: it fills in the camera's view.
    text('Průběh jasu (pohled kamery)', { height: 20 }), scope,
    button('Snímek 4K', takeStill),
    button('Exportovat animatik', exportShot),
    button('Statistiky ano / ne', () => { hud = !hud; scene.setProps({ showsHud: hud }); }),
    button('Pohled shora', () => scene.call('setViewpoint', JSON.stringify({ mode: 'top' }))),
    button('Kolem scény', () => scene.call('setViewpoint', JSON.stringify({ mode: 'orbit' }))),
    button('Kamera A', () => scene.call('setViewpoint', JSON.stringify({ mode: 'camera', cameraId: 'cam-a' }))),
    exporter,
  ]);
  addTab('Previs', view('View', { style: { flexGrow: 1, padding: 8 } }, [
    view('View', { style: { flexDirection: 'row', flexGrow: 1 } }, [scene, side]),
    status,
  ]));
})();
