// Keeps what the page saw, so the tests can read it back.
window.received = [];
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});
window.__HOARDLINE__.listen('navigate', (page) => window.received.push({ event: 'navigate', payload: page }));
window.addEventListener('load', () => { window.pageReady = true; });
