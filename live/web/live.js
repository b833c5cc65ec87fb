'use strict';
// Shows the presenter's current picture. The server pushes each new version
// over an event stream; where no stream can be held, the page asks for the
// current version at the presenter's refresh interval instead.
(() => {
  const stage = document.getElementById('stage');
  const waiting = document.getElementById('waiting');
  const reconnecting = document.getElementById('reconnecting');

  // A stream that opens but brings no event in this time is held back by a
  // buffering proxy: the page then polls.
  const SILENT_STREAM_MS = 8000;
  const RESTART_MS = 2000;

  // A failed picture is tried again after this delay, doubled on each
  // further failure up to the cap and reset once a picture loads, so a
  // broken network or server is not asked in a tight loop.
  const RETRY_FIRST_MS = 250;
  const RETRY_MAX_MS = 4000;

  let shown = '';    // the version on screen
  let wanted = '';   // the presenter's newest version: the page ends on it
  let loading = '';  // the version whose picture is loading, if any
  let retryTimer = 0;
  let retryMs = RETRY_FIRST_MS;
  let refreshMs = 3000;
  let polling = false;

  function setOnline(online) {
    reconnecting.hidden = online;
  }

  // A notice of the presenter's version. One equal to the version on screen
  // (a quick step forward and back) makes a picture still loading unwanted.
  function want(version) {
    if (!version || version === '-') return;
    if (version !== wanted && retryTimer) {
      // News since the failure: try the new version at once.
      clearTimeout(retryTimer);
      retryTimer = 0;
    }
    wanted = version;
    loadWanted();
  }

  // One picture loads at a time; when it is done, the wanted version is
  // looked at again.
  function loadWanted() {
    if (wanted === shown || loading || retryTimer) return;
    load(wanted);
  }

  // A new picture replaces the old one only once it is fully loaded and
  // decoded, so the screen never shows half a picture or an empty page.
  function load(version) {
    loading = version;
    const next = new Image();
    next.className = 'picture';
    next.alt = 'Current slide';
    next.src = '/live/v/' + version + '.jpg';
    next.decode().then(() => {
      loading = '';
      retryMs = RETRY_FIRST_MS;
      if (version === wanted) {
        const old = stage.querySelector('img.picture');
        if (old) old.replaceWith(next);
        else stage.appendChild(next);
        shown = version;
        waiting.hidden = true;
      }
      loadWanted();
    }, () => {
      loading = '';
      if (version !== wanted) loadWanted();  // no longer wanted anyway
      else retryLater();
    });
  }

  // Gone from the presenter's recent versions, or not reachable: ask for the
  // current version after a pause, then load what is wanted by then.
  function retryLater() {
    const delay = retryMs;
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      catchUp().then(loadWanted);
    }, delay);
  }

  function catchUp() {
    return fetch('/live/current', {cache: 'no-store'})
      .then((response) => (response.ok ? response.json() : Promise.reject(new Error(response.status))))
      .then((state) => {
        if (state.refresh > 0) refreshMs = state.refresh * 1000;
        setOnline(true);
        want(state.version);
      })
      .catch(() => setOnline(false));
  }

  function startPolling() {
    if (polling) return;
    polling = true;
    const tick = () => catchUp().finally(() => setTimeout(tick, refreshMs));
    tick();
  }

  function startStream() {
    if (!('EventSource' in window)) {
      startPolling();
      return;
    }
    const stream = new EventSource('/live/events');
    let silence = 0;
    stream.onopen = () => {
      setOnline(true);
      // The server sends the current version as soon as a stream opens.
      clearTimeout(silence);
      silence = setTimeout(() => {
        stream.close();
        startPolling();
      }, SILENT_STREAM_MS);
    };
    stream.onmessage = (event) => {
      clearTimeout(silence);
      setOnline(true);
      want(event.data);
    };
    stream.onerror = () => {
      clearTimeout(silence);
      setOnline(false);
      // The browser retries by itself unless it gave the stream up (an
      // error page from a relay, say): then start a new one.
      if (stream.readyState === EventSource.CLOSED && !polling) setTimeout(startStream, RESTART_MS);
    };
  }

  function toggleFullScreen() {
    const doc = document;
    const root = doc.documentElement;
    if (doc.fullscreenElement || doc.webkitFullscreenElement) {
      (doc.exitFullscreen || doc.webkitExitFullscreen || (() => {})).call(doc);
      return;
    }
    const request = root.requestFullscreen || root.webkitRequestFullscreen;
    if (!request) return;  // not offered here (a phone browser, say)
    const result = request.call(root);
    if (result && result.catch) result.catch(() => {});
  }

  stage.addEventListener('click', toggleFullScreen);
  // A phone that slept may have missed notices.
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) catchUp();
  });
  startStream();
})();
