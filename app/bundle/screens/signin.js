// Sign-in: the button in its three appearances; no identity provider is reachable here,
// so a press ends with the provider's "not handled" answer.
(function signInScreen() {
  'use strict';
  if (!Tarn.modules.TarnAppleButton) return;
  const { view, text, button, addTab } = TarnSample;
  const status = text('', { height: 28, marginTop: 8 });
  const nonce = 'ukazka-' + Date.now().toString(36);
  const buttons = ['white', 'whiteOutline', 'black'].map((appearance) => {
    const b = view('TarnAppleSignInButtonView', { nonce: nonce, appearance: appearance, cornerRadius: 12,
      labelHeight: 36, style: { width: 300, height: 48, marginTop: 12 } });
    b.addListener('onAppleSignIn', () => status.setProps({ text: 'Přihlášeno' }));
    b.addListener('onAppleSignInError', (e) => status.setProps({ text: 'Přihlášení nevyšlo: ' + e.code }));
    return b;
  });
  const language = Tarn.modules.TarnAppleButton;
  addTab('Přihlášení', view('View', { style: { padding: 12 } }, [
    text('Přihlásit se účtem Apple', { height: 28 }),
    ...buttons,
    view('View', { style: { flexDirection: 'row', marginTop: 8 } }, [
      button('Popisek česky', () => language.setAppLanguage(null)),
      button('Popisek anglicky', () => language.setAppLanguage('en')),
    ]),
    status,
  ]));
})();
