// Debian's Chromium, headless, as the tests and the measurement start it:
// no GPU (WebCodecs decodes in software), no network of its own, and (by
// playwright-core) a new empty profile each time.
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
export const chromiumArguments = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
