// Sign-in: the button in its three appearances (no identity provider is reachable here,
// so a press ends with "not handled") and passkeys on a FIDO2 security key.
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
  const passkey = Tarn.modules.TarnPasskey;
  // A fresh challenge per request, as a server would send it.
  const challenge = () => {
    let s = '';
    for (let i = 0; i < 32; i++) s += 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'[Math.floor(Math.random() * 64)];
    return s;
  };
  const passkeyButtons = passkey ? [
    text(passkey.isSupported() ? 'Passkey (bezpečnostní klíč FIDO2)' : 'Passkey: aplikace nemá přidružené domény',
      { height: 28, marginTop: 16 }),
    view('View', { style: { flexDirection: 'row' } }, [
      button('Vytvořit passkey', () => passkey.createRegistration('tarn.cz', challenge(), 'dWtBemthLXVzZXI', 'ukazka@tarn.cz', [])
        .then((r) => status.setProps({ text: 'Passkey vytvořen: ' + r.credentialId.slice(0, 16) + '…' }))
        .catch((e) => status.setProps({ text: 'Passkey nevznikl: ' + e.code }))),
      button('Přihlásit passkeyem', () => passkey.getAssertion('tarn.cz', challenge(), [])
        .then((r) => status.setProps({ text: 'Podepsáno klíčem ' + r.credentialId.slice(0, 16) + '…' }))
        .catch((e) => status.setProps({ text: 'Přihlášení passkeyem nevyšlo: ' + e.code }))),
    ]),
  ] : [];
  addTab('Přihlášení', view('View', { style: { padding: 12 } }, [
    text('Přihlásit se účtem Apple', { height: 28 }),
    ...buttons,
    view('View', { style: { flexDirection: 'row', marginTop: 8 } }, [
      button('Popisek česky', () => language.setAppLanguage(null)),
      button('Popisek anglicky', () => language.setAppLanguage('en')),
    ]),
    ...passkeyButtons,
    status,
  ]));
})();
