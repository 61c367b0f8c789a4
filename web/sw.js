'use strict';
// The served page's service worker: every file the page needs is kept at the
// first visit, so that it opens and plays offline after it. The network comes
// first (a rebuilt page shows at the next load), the kept copy when it fails.
const keep = 'oldintro';
const files = ['./', 'index.html', 'oldintro.js', 'oldintro.wasm', 'oldintro-png.js', 'oldintro-png.wasm',
               'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', event => {
  event.waitUntil(caches.open(keep).then(cache => cache.addAll(files)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', event => { event.waitUntil(self.clients.claim()); });

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  // Kept by the file alone: ?seed= and the rest are the page's to read.
  const file = new URL(request.url);
  file.search = '';
  event.respondWith(fetch(request).then(response => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(keep).then(cache => cache.put(file.href, copy));
    }
    return response;
  }, () => caches.open(keep).then(cache => cache.match(file.href)).then(kept => kept || Response.error())));
});
