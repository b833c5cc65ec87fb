'use strict';
// Shows the presenter's current picture, and lets the viewer look back
// through what was shown so far. The server pushes each new version over an
// event stream; where no stream can be held, the page asks for the current
// version at the presenter's refresh interval instead.
(() => {
  const stage = document.getElementById('stage');
  const waiting = document.getElementById('waiting');
  const reconnecting = document.getElementById('reconnecting');
  const controls = document.getElementById('controls');
  const backButton = document.getElementById('back');
  const forwardButton = document.getElementById('forward');
  const liveButton = document.getElementById('live');
  const position = document.getElementById('position');
  const download = document.getElementById('download');

  // A stream that opens but brings no event in this time is held back by a
  // buffering proxy: the page then polls.
  const SILENT_STREAM_MS = 8000;
  const RESTART_MS = 2000;

  // A failed picture is tried again after this delay, doubled on each
  // further failure up to the cap and reset once a picture loads, so a
  // broken network or server is not asked in a tight loop.
  const RETRY_FIRST_MS = 250;
  const RETRY_MAX_MS = 4000;

  // A finger that moves this far, mostly sideways, is a swipe.
  const SWIPE_PX = 40;

  // Every version shown in the talk, oldest first, as the presenter's
  // history and the notices since tell it.
  let history = [];
  let viewed = -1;       // the index looked at; the last one while following
  let following = true;  // the view moves with the presenter
  let rights = {lookBack: false, handout: false};
  // The smaller renditions offered and the versions' own width, in pixels:
  // the presenter's usual ones until its history says.
  let widths = [800, 1280];
  let fullWidth = 1920;

  let shown = '';    // the version on screen
  let wanted = '';   // the version the view asks for: the page ends on it
  let loading = '';  // the version whose picture is loading, if any
  let retryTimer = 0;
  let retryMs = RETRY_FIRST_MS;
  let refreshMs = 3000;
  let polling = false;

  function setOnline(online) {
    reconnecting.hidden = online;
  }

  function lastIndex() {
    return history.length - 1;
  }

  // The presenter showed `version`: it joins the history unless it is the
  // newest entry already (the history fetched after the notice was sent).
  function noticed(version) {
    if (!version || version === '-') return;
    if (history[lastIndex()] !== version) history.push(version);
    if (following || !rights.lookBack) {
      following = true;
      viewed = lastIndex();
    } else {
      liveButton.classList.add('fresh');
    }
    update();
  }

  // The history as the presenter keeps it replaces the page's own: a late
  // joiner gets everything shown before, a reconnected page what it missed.
  function historyArrived(state) {
    const looked = following ? '' : history[viewed];
    rights = {lookBack: !!state.lookBack, handout: !!state.handout};
    widths = Array.isArray(state.widths) ? state.widths : [];
    if (state.width > 0) fullWidth = state.width;
    history = Array.isArray(state.shown) ? state.shown.slice() : [];
    if (!rights.lookBack || !looked) {
      following = true;
    } else {
      // Stay on the slide looked at, where the new history still has it.
      const at = history.lastIndexOf(looked);
      following = at < 0;
      if (at >= 0) viewed = at;
    }
    if (following) viewed = lastIndex();
    update();
  }

  function fetchHistory() {
    return fetch('/live/history', {cache: 'no-store'})
      .then((response) => (response.ok ? response.json() : Promise.reject(new Error(response.status))))
      .then(historyArrived)
      .catch(() => {});
  }

  // Shows the controls for the view and asks for its picture.
  function update() {
    const count = history.length;
    controls.hidden = !(rights.lookBack || rights.handout) || count === 0;
    for (const element of [backButton, forwardButton, position]) element.hidden = !rights.lookBack;
    download.hidden = !rights.handout;
    if (rights.lookBack && count > 0) {
      position.textContent = (viewed + 1) + ' of ' + count + ' shown';
      backButton.disabled = viewed <= 0;
      forwardButton.disabled = viewed >= lastIndex();
    }
    liveButton.hidden = following;
    if (following) liveButton.classList.remove('fresh');
    if (count > 0) want(history[viewed]);
  }

  function step(delta) {
    if (!rights.lookBack || history.length === 0) return;
    // Never past the presenter's current slide.
    const next = Math.max(0, Math.min(lastIndex(), viewed + delta));
    if (next === viewed) return;
    viewed = next;
    following = viewed === lastIndex();
    update();
  }

  function goLive() {
    following = true;
    viewed = lastIndex();
    update();
  }

  function want(version) {
    if (!version) return;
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

  function sourceSet(version) {
    const candidates = widths.filter((w) => w < fullWidth).map((w) => '/live/v/' + version + '-' + w + '.jpg ' + w + 'w');
    candidates.push('/live/v/' + version + '.jpg ' + fullWidth + 'w');
    return candidates.join(', ');
  }

  // A new picture replaces the old one only once it is fully loaded and
  // decoded, so the screen never shows half a picture or an empty page. The
  // browser picks the rendition its screen can show.
  function load(version) {
    loading = version;
    const next = new Image();
    next.className = 'picture';
    next.alt = 'Current slide';
    next.sizes = '100vw';
    next.srcset = sourceSet(version);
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
      } else {
        discard(next);
      }
      loadWanted();
    }, () => {
      loading = '';
      discard(next);
      if (version !== wanted) loadWanted();  // no longer wanted anyway
      else retryLater();
    });
  }

  // A picture never shown. Chromium keeps an image with a srcset that was
  // never in the document for good; one that was is let go.
  function discard(image) {
    image.hidden = true;
    document.body.appendChild(image);
    image.remove();
  }

  // Not of this talk any more, or not reachable: ask for the history after a
  // pause, then load what is wanted by then.
  function retryLater() {
    const delay = retryMs;
    retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      (following ? catchUp() : fetchHistory()).then(loadWanted);
    }, delay);
  }

  function catchUp() {
    return fetch('/live/current', {cache: 'no-store'})
      .then((response) => (response.ok ? response.json() : Promise.reject(new Error(response.status))))
      .then((state) => {
        if (state.refresh > 0) refreshMs = state.refresh * 1000;
        setOnline(true);
        noticed(state.version);
      })
      .catch(() => setOnline(false));
  }

  function startPolling() {
    if (polling) return;
    polling = true;
    fetchHistory();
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
      // Whatever was shown before the page came, or while it was away.
      fetchHistory();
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
      noticed(event.data);
    };
    // A new talk began, or what viewers may do changed.
    stream.addEventListener('history', () => fetchHistory());
    stream.onerror = () => {
      clearTimeout(silence);
      setOnline(false);
      // The browser retries by itself unless it gave the stream up (an
      // error page from a relay, say): then start a new one.
      if (stream.readyState === EventSource.CLOSED && !polling) setTimeout(startStream, RESTART_MS);
    };
  }

  // A phone following the talk keeps its screen on. Browsers offer the
  // screen wake lock only to secure pages (the HTTPS relay) and let it go
  // when the page is hidden, so it is asked for again when the page returns.
  // The root element tells its state: held, released, refused or unavailable.
  let wakeLock = null;
  let wakeAsked = false;
  function wakeState(state) {
    document.documentElement.dataset.wakeLock = state;
  }
  function keepScreenOn() {
    if (!('wakeLock' in navigator)) {
      wakeState('unavailable');
      return;
    }
    if (wakeLock || wakeAsked || document.hidden) return;
    wakeAsked = true;
    navigator.wakeLock.request('screen').then((lock) => {
      wakeAsked = false;
      wakeLock = lock;
      wakeState('held');
      lock.addEventListener('release', () => {
        wakeLock = null;
        wakeState('released');
      });
    }, () => {
      wakeAsked = false;
      wakeState('refused');
    });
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

  // A swipe as in a photo viewer: the finger moving right shows the slide
  // before. The page takes every sideways move itself (see the style), so
  // the browser's own back gesture never leaves the talk.
  let touchStart = null;
  stage.addEventListener('touchstart', (event) => {
    touchStart = event.touches.length === 1 ? {x: event.touches[0].clientX, y: event.touches[0].clientY} : null;
  }, {passive: true});
  stage.addEventListener('touchmove', (event) => {
    if (touchStart && event.cancelable) event.preventDefault();
  }, {passive: false});
  stage.addEventListener('touchend', (event) => {
    if (!touchStart || event.changedTouches.length !== 1) return;
    const dx = event.changedTouches[0].clientX - touchStart.x;
    const dy = event.changedTouches[0].clientY - touchStart.y;
    touchStart = null;
    if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < Math.abs(dy)) return;
    event.preventDefault();  // no click, so no full screen
    step(dx > 0 ? -1 : 1);
  });

  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;  // the browser's own keys
    if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else if (event.key === 'End' || event.key === 'l' || event.key === 'L') goLive();
    else return;
    event.preventDefault();
  });
  backButton.addEventListener('click', () => step(-1));
  forwardButton.addEventListener('click', () => step(1));
  liveButton.addEventListener('click', goLive);
  stage.addEventListener('click', toggleFullScreen);
  // A phone that slept may have missed notices.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      if (wakeLock) wakeLock.release().catch(() => {});
      return;
    }
    keepScreenOn();
    fetchHistory();
    catchUp();
  });
  keepScreenOn();
  startStream();
})();
