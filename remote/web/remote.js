'use strict';
// The presenter's phone remote: steps, jumps, blanks the screen and keeps
// the talk's time. It holds the pairing secret the presenter's code gave it
// and sends it with every request; the talk's state comes down an event
// stream read with fetch, since EventSource cannot send the secret.
(() => {
  const KEY_NAME = 'kelvane-remote-key';
  const UNPAIRED_TEXT = 'Not paired. Scan the remote code on the presenter\'s screen.';
  const RELAYED_TEXT = 'The remote works on the presenter\'s own network only, not through a relay.';

  // A lost stream is opened again after this delay, doubled on each further
  // failure up to the cap and reset once an event arrives.
  const RECONNECT_FIRST_MS = 500;
  const RECONNECT_MAX_MS = 5000;
  // The server sends a heartbeat every 20 s: a stream silent for longer than
  // two of them is dead (a network that dropped without a word).
  const SILENT_STREAM_MS = 45000;
  // A page woken after this long without news does not trust its stream.
  const WOKEN_SILENT_MS = 25000;
  // A finger that moves this far, mostly sideways, is a swipe.
  const SWIPE_PX = 40;
  const STEP_BUZZ_MS = 30;
  // Picture widths the server offers: the slides on show, the grid.
  const LARGE = 960;
  const THUMB = 320;
  // Large pictures kept besides those on show, so stepping back and forth
  // does not fetch them again.
  const LARGE_KEPT = 8;
  // How long after a change the neighbours' pictures are fetched.
  const AHEAD_DELAY_MS = 400;
  // Thumbnails fetched at once while the grid is open.
  const THUMB_LOADS = 4;

  const $ = (id) => document.getElementById(id);
  const offline = $('offline');
  const unpairedView = $('unpaired');
  const connecting = $('connecting');
  const remote = $('remote');
  const position = $('position');
  const viewers = $('viewers');
  const clock = $('clock');
  const timer = $('timer');
  const timerToggle = $('timer-toggle');
  const timerReset = $('timer-reset');
  const slidesArea = $('slides');
  const currentFrame = $('current');
  const nextFrame = $('next');
  const blankBadge = $('blank-badge');
  const notes = $('notes');
  const blackButton = $('black');
  const whiteButton = $('white');
  const grid = $('grid');
  const thumbs = $('thumbs');

  class Refused extends Error {}

  let key = takeKey();
  let paired = !!key;
  let state = null;     // the talk as last told
  let stateAt = 0;      // performance.now() when it was told
  let stream = null;    // the AbortController of the open stream, if any
  let lastHeard = 0;    // Date.now() of the stream's last bytes
  let reconnectTimer = 0;
  let reconnectMs = RECONNECT_FIRST_MS;

  // The secret comes in the address's fragment once, from the scanned code;
  // it is kept for the tab's life and taken out of the address bar so it is
  // neither bookmarked nor shown over the presenter's shoulder.
  function takeKey() {
    let found = '';
    try {
      found = sessionStorage.getItem(KEY_NAME) || '';
    } catch {
      // storage refused (a private window): the key lives in memory only
    }
    const fromAddress = new URLSearchParams(location.hash.slice(1)).get('key');
    if (fromAddress !== null) {
      found = fromAddress.trim();
      try {
        sessionStorage.setItem(KEY_NAME, found);
      } catch {
        // as above
      }
      history.replaceState(null, '', location.pathname + location.search);
    }
    return found;
  }

  function forgetKey() {
    key = '';
    try {
      sessionStorage.removeItem(KEY_NAME);
    } catch {
      // nothing kept
    }
  }

  // Every request carries the secret; a refusal unpairs the page for good.
  async function ask(path, options = {}) {
    if (!paired) throw new Refused();
    const response = await fetch(path, {
      ...options,
      cache: 'no-store',
      headers: {...(options.headers || {}), Authorization: 'Bearer ' + key},
    });
    if (response.status === 401 || response.status === 403) {
      unpair(response.status === 403 ? RELAYED_TEXT : UNPAIRED_TEXT);
      throw new Refused();
    }
    return response;
  }

  function unpair(text) {
    if (!paired && !unpairedView.hidden) return;
    paired = false;
    forgetKey();
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    if (stream) stream.abort();
    $('unpaired-text').textContent = text;
    connecting.hidden = true;
    unpairedView.hidden = false;
    remote.hidden = true;
    grid.hidden = true;
    offline.hidden = true;
    dropPictures();
  }

  function setOnline(online) {
    offline.hidden = online || !paired;
  }

  // The event stream: `data:` lines make an event, a blank line ends it;
  // comments (the heartbeat) only show that the stream is alive.
  async function openStream() {
    if (!paired || stream) return;
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    const controller = new AbortController();
    stream = controller;
    // The silence is counted from the attempt, not from the old stream.
    lastHeard = Date.now();
    let superseded = false;
    try {
      const response = await ask('/remote/events', {signal: controller.signal});
      if (!response.ok || !response.body) throw new Error('stream refused: ' + response.status);
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      let data = [];
      for (;;) {
        const {value, done} = await reader.read();
        if (done) break;
        lastHeard = Date.now();
        buffer += decoder.decode(value, {stream: true});
        let end;
        while ((end = buffer.indexOf('\n')) >= 0) {
          let line = buffer.slice(0, end);
          buffer = buffer.slice(end + 1);
          if (line.endsWith('\r')) line = line.slice(0, -1);
          if (line === '') {
            if (data.length) streamEvent(data.join('\n'));
            data = [];
          } else if (line.startsWith('data:')) {
            data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
          }
        }
      }
    } catch {
      // ended below, like a stream the server closed
    } finally {
      // A stream replaced by a newer one ends quietly.
      superseded = stream !== controller;
      if (!superseded) stream = null;
    }
    if (!superseded) streamLost();
  }

  function streamEvent(text) {
    let told;
    try {
      told = JSON.parse(text);
    } catch {
      return;
    }
    reconnectMs = RECONNECT_FIRST_MS;
    setOnline(true);
    show(told);
  }

  function streamLost() {
    if (!paired) return;
    setOnline(false);
    if (reconnectTimer) return;
    const delay = reconnectMs;
    reconnectMs = Math.min(reconnectMs * 2, RECONNECT_MAX_MS);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = 0;
      openStream();
    }, delay);
  }

  // A new stream at once: the old one is ended first if it is still held.
  function restartStream() {
    if (!paired) return;
    clearTimeout(reconnectTimer);
    reconnectTimer = 0;
    reconnectMs = RECONNECT_FIRST_MS;
    if (stream) {
      const old = stream;
      stream = null;
      old.abort();
    }
    openStream();
  }

  async function fetchState() {
    try {
      const response = await ask('/remote/state');
      if (!response.ok) return;
      show(await response.json());
    } catch {
      // the stream's own loss shows it
    }
  }

  // Why a command did nothing, for a few seconds where the notes are.
  let sayTimer = 0;
  function say(text) {
    const said = $('said');
    said.textContent = text;
    said.hidden = false;
    clearTimeout(sayTimer);
    sayTimer = setTimeout(() => { said.hidden = true; }, 4000);
  }

  // The talk as told, on every part of the page.
  function show(told) {
    if (!paired || !told || typeof told.slide !== 'number') return;
    const previous = state;
    if (previous && previous.series !== told.series) dropPictures();
    state = told;
    stateAt = performance.now();
    connecting.hidden = true;
    remote.hidden = false;
    position.textContent = told.capture ? 'Screen shared'
      : told.count > 0 ? `Slide ${told.slide} of ${told.count}` : 'No slides open';
    // While the screen is shared there is nothing to step or blank: only the timer works.
    for (const id of ['prior', 'forward', 'black', 'white', 'open-grid']) $(id).disabled = !!told.capture;
    if (told.capture && !grid.hidden) grid.hidden = true;
    viewers.textContent = told.viewers === 1 ? '1 viewer' : `${told.viewers || 0} viewers`;
    const newSlide = !previous || previous.slide !== told.slide || previous.series !== told.series;
    if (newSlide || notes.textContent !== (told.notes || '')) {
      notes.textContent = told.notes || '';
      notes.classList.toggle('empty', !told.notes);
      if (newSlide) notes.scrollTop = 0;
    }
    blackButton.setAttribute('aria-pressed', String(told.blank === 'black'));
    whiteButton.setAttribute('aria-pressed', String(told.blank === 'white'));
    blankBadge.hidden = told.blank !== 'black' && told.blank !== 'white';
    blankBadge.textContent = told.blank === 'white' ? 'Screen white' : 'Screen black';
    blankBadge.className = told.blank;
    const timing = told.timer || {};
    timerToggle.textContent = !timing.started ? 'Start' : timing.paused ? 'Resume' : 'Pause';
    showPictures();
    if (!grid.hidden) buildGrid();
    markCurrentThumb();
    tick();
  }

  // The running timer counts on between states from the phone's own clock.
  function talkTime() {
    const timing = (state && state.timer) || {};
    let ms = Number(timing.ms) || 0;
    if (timing.started && !timing.paused) ms += performance.now() - stateAt;
    return ms;
  }

  const two = (n) => String(n).padStart(2, '0');

  function formatTime(ms) {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    const h = Math.floor(seconds / 3600);
    const m = Math.floor(seconds / 60) % 60;
    const s = seconds % 60;
    return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
  }

  function tick() {
    const now = new Date();
    clock.textContent = `${two(now.getHours())}:${two(now.getMinutes())}`;
    timer.textContent = formatTime(talkTime());
  }

  // Pictures come with the secret, so not by <img src>: each is fetched as a
  // blob and shown from an object URL, kept by "slide/width".
  const pictures = new Map();
  let aheadTimer = 0;
  let aheadFor = '';  // the series and slide whose neighbours were asked for

  function picture(n, width) {
    const name = n + '/' + width;
    let entry = pictures.get(name);
    if (entry) {
      // Most recently used last.
      pictures.delete(name);
      pictures.set(name, entry);
      return entry.url;
    }
    entry = {url: null};
    entry.url = ask(`/remote/slide/${n}/${width}.jpg`)
      .then((response) => (response.ok ? response.blob() : Promise.reject(new Error('picture ' + response.status))))
      .then((blob) => {
        entry.objectUrl = URL.createObjectURL(blob);
        if (pictures.get(name) !== entry) URL.revokeObjectURL(entry.objectUrl);  // dropped meanwhile
        return entry.objectUrl;
      });
    entry.url.catch(() => {
      if (pictures.get(name) === entry) pictures.delete(name);  // asked again next time
    });
    pictures.set(name, entry);
    return entry.url;
  }

  function forgetPicture(name) {
    const entry = pictures.get(name);
    pictures.delete(name);
    if (entry && entry.objectUrl) URL.revokeObjectURL(entry.objectUrl);
  }

  // The oldest large pictures go, never one of `keep`.
  function trimPictures(keep) {
    const large = [...pictures.keys()].filter((name) => name.endsWith('/' + LARGE) && !keep.has(name));
    for (const name of large.slice(0, Math.max(0, large.length - LARGE_KEPT))) forgetPicture(name);
  }

  function dropPictures() {
    for (const name of [...pictures.keys()]) forgetPicture(name);
    aheadFor = '';
    for (const frame of [currentFrame, nextFrame]) {
      delete frame.dataset.wanted;
    }
    thumbs.replaceChildren();
    thumbs.dataset.built = '';
  }

  // Shows slide `n` in a frame once its picture is loaded and decoded, so
  // the frame never shows half a picture; 0 shows `text` instead.
  function showIn(frame, n, text) {
    const wanted = n > 0 ? `${state.series}/${n}` : 'none';
    if (frame.dataset.wanted === wanted) return;
    frame.dataset.wanted = wanted;
    const placeholder = frame.querySelector('.placeholder');
    if (n <= 0) {
      const old = frame.querySelector('img');
      if (old) old.remove();
      placeholder.textContent = text;
      placeholder.hidden = false;
      return;
    }
    picture(n, LARGE)
      .then((url) => {
        const image = new Image();
        image.alt = `Slide ${n}`;
        image.src = url;
        return image.decode().then(() => {
          if (frame.dataset.wanted !== wanted) return;
          const old = frame.querySelector('img');
          if (old) old.replaceWith(image);
          else frame.prepend(image);
          placeholder.hidden = true;
        });
      })
      .catch(() => {
        // Asked again with the next state.
        if (frame.dataset.wanted === wanted) delete frame.dataset.wanted;
      });
  }

  function showPictures() {
    const {slide, count} = state;
    showIn(currentFrame, slide >= 1 && slide <= count ? slide : 0, 'No slide');
    showIn(nextFrame, slide + 1 <= count ? slide + 1 : 0, 'End');
    const keep = new Set();
    for (const n of [slide, slide + 1, slide + 2, slide - 1]) {
      if (n >= 1 && n <= count) keep.add(n + '/' + LARGE);
    }
    trimPictures(keep);
    // The neighbours are fetched ahead, so a step shows them at once; a
    // moment after the step, when the audience has been served its slide.
    // Other changes (the viewer count, say) leave a planned fetch alone.
    const around = `${state.series}/${slide}`;
    if (around === aheadFor) return;
    aheadFor = around;
    clearTimeout(aheadTimer);
    aheadTimer = setTimeout(() => {
      for (const name of keep) picture(Number(name.split('/')[0]), LARGE).catch(() => {});
    }, AHEAD_DELAY_MS);
  }

  async function command(body, isStep = false) {
    if (!paired || !state) return;
    try {
      const response = await ask('/remote/command', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify(body),
      });
      if (!response.ok) return;
      const reply = await response.json();
      if (reply.state) show(reply.state);
      if (reply.reason) say(reply.reason);
      if (reply.applied && isStep && navigator.vibrate) navigator.vibrate(STEP_BUZZ_MS);
    } catch (error) {
      // Not reachable: say so at once, and look again for the stream.
      if (!(error instanceof Refused)) {
        setOnline(false);
        restartStream();
      }
    }
  }

  // "from" is the slide the person saw: a tap that the talk has since
  // overtaken does nothing.
  const step = (what) => state && command({do: what, from: state.slide}, true);
  const goTo = (n) => state && command({do: 'goto', to: n, from: state.slide}, true);

  function blank(colour) {
    if (!state) return;
    command({do: state.blank === colour ? 'unblank' : colour, from: state.slide});
  }

  function toggleTimer() {
    const timing = (state && state.timer) || {};
    command({do: timing.started && !timing.paused ? 'timer-pause' : 'timer-resume'});
  }

  // The grid of all slides: browsing it changes nothing, a tapped thumbnail
  // is a jump. Thumbnails load as they scroll into view, a few at a time.
  const thumbQueue = [];
  let thumbLoads = 0;
  const thumbWatcher = 'IntersectionObserver' in window
    ? new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        thumbWatcher.unobserve(entry.target);
        thumbQueue.push(entry.target);
      }
      loadThumbs();
    }, {root: thumbs, rootMargin: '200px 0px'})
    : null;

  function loadThumbs() {
    while (thumbLoads < THUMB_LOADS && thumbQueue.length) {
      const item = thumbQueue.shift();
      if (!item.isConnected) continue;
      const n = Number(item.dataset.slide);
      thumbLoads++;
      picture(n, THUMB)
        .then((url) => {
          const image = item.querySelector('img');
          image.src = url;
          image.hidden = false;
        })
        .catch(() => {})
        .finally(() => {
          thumbLoads--;
          loadThumbs();
        });
    }
  }

  function buildGrid() {
    const built = `${state.series}/${state.count}`;
    if (thumbs.dataset.built === built) return;
    thumbs.replaceChildren();
    thumbQueue.length = 0;
    for (let n = 1; n <= state.count; n++) {
      const item = document.createElement('li');
      item.dataset.slide = String(n);
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('aria-label', `Go to slide ${n}`);
      const image = document.createElement('img');
      image.alt = '';
      image.hidden = true;
      const label = document.createElement('span');
      label.textContent = String(n);
      button.append(image, label);
      button.addEventListener('click', () => {
        closeGrid();
        if (state && n !== state.slide) goTo(n);
      });
      item.append(button);
      thumbs.append(item);
      if (thumbWatcher) thumbWatcher.observe(item);
      else thumbQueue.push(item);
    }
    thumbs.dataset.built = built;
    loadThumbs();
  }

  function markCurrentThumb() {
    if (!state) return;
    for (const item of thumbs.querySelectorAll('[aria-current]')) item.removeAttribute('aria-current');
    const current = thumbs.children[state.slide - 1];
    if (current) current.setAttribute('aria-current', 'true');
  }

  function openGrid() {
    if (!state || state.count < 1) return;
    grid.hidden = false;
    buildGrid();
    markCurrentThumb();
    const current = thumbs.children[state.slide - 1];
    if (current) current.scrollIntoView({block: 'center'});
  }

  function closeGrid() {
    grid.hidden = true;
  }

  // A swipe as when turning a page: the finger moving left brings the next
  // slide. The area takes every move itself (see the style), so neither a
  // scroll nor the browser's back gesture happens.
  let touchStart = null;
  slidesArea.addEventListener('touchstart', (event) => {
    touchStart = event.touches.length === 1 ? {x: event.touches[0].clientX, y: event.touches[0].clientY} : null;
  }, {passive: true});
  slidesArea.addEventListener('touchmove', (event) => {
    if (touchStart && event.cancelable) event.preventDefault();
  }, {passive: false});
  slidesArea.addEventListener('touchend', (event) => {
    if (!touchStart || event.changedTouches.length !== 1) return;
    const dx = event.changedTouches[0].clientX - touchStart.x;
    const dy = event.changedTouches[0].clientY - touchStart.y;
    touchStart = null;
    if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < Math.abs(dy)) return;
    event.preventDefault();
    step(dx < 0 ? 'next' : 'prior');
  });

  $('prior').addEventListener('click', () => step('prior'));
  $('forward').addEventListener('click', () => step('next'));
  blackButton.addEventListener('click', () => blank('black'));
  whiteButton.addEventListener('click', () => blank('white'));
  timerToggle.addEventListener('click', toggleTimer);
  timerReset.addEventListener('click', () => command({do: 'timer-reset'}));
  $('open-grid').addEventListener('click', openGrid);
  $('close-grid').addEventListener('click', closeGrid);

  // On a desktop: the keys a clicker or a presenter uses.
  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || !paired || !state) return;
    if (!grid.hidden) {
      if (event.key !== 'Escape') return;
      closeGrid();
    } else if (['ArrowRight', 'ArrowDown', 'PageDown', ' '].includes(event.key)) {
      if (event.target instanceof HTMLButtonElement && event.key === ' ') return;  // the button's own press
      step('next');
    } else if (['ArrowLeft', 'ArrowUp', 'PageUp'].includes(event.key)) {
      step('prior');
    } else if (event.key === 'b' || event.key === 'B' || event.key === '.') {
      blank('black');
    } else if (event.key === 'w' || event.key === 'W' || event.key === ',') {
      blank('white');
    } else if (event.key === 'g' || event.key === 'G') {
      openGrid();
    } else {
      return;
    }
    event.preventDefault();
  });

  // A phone that was locked or put away may have missed changes, and its
  // stream may have died without a word: catch up, and open a new stream
  // when the old one is gone or has been quiet too long.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !paired) return;
    fetchState();
    if (!stream || Date.now() - lastHeard > WOKEN_SILENT_MS) restartStream();
  });

  setInterval(() => {
    tick();
    if (stream && Date.now() - lastHeard > SILENT_STREAM_MS) stream.abort();
  }, 250);

  tick();
  if (paired) openStream();
  else unpair(UNPAIRED_TEXT);
})();
