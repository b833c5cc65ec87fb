'use strict';
// The presenter's phone remote: steps, jumps, blanks the screen, keeps
// the talk's time, and points and draws on the slide. It holds the pairing
// secret the presenter's code gave it and sends it with every request; the
// talk's state comes down an event stream read with fetch, since
// EventSource cannot send the secret.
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
  // Positions on a slide run from 0 to this across and down (the talk's
  // ten-thousandths).
  const INK_SCALE = 10000;
  // Marks go out at most this often (about 30 a second), the points
  // gathered meanwhile together; a point closer than INK_MIN_STEP to the
  // last one sent adds nothing the talk would keep.
  const MARK_INTERVAL_MS = 33;
  const INK_MIN_STEP = 10;
  // A command body must stay below the server's limit (1024 bytes): points
  // beyond this many numbers go in the next body.
  const MAX_BODY_BYTES = 1000;
  const MAX_POINT_NUMBERS = 120;
  // The slide's ink is read again at most this often while it changes.
  const INK_READ_GAP_MS = 150;
  // How each tool looks on every screen (as the talk's LookOf): colour,
  // opacity, and width as a fraction of the slide's width; the pointer's
  // dot. A line never thinner than MIN_LINE_PX, so a pen stays visible on
  // a small picture.
  const LOOKS = {
    p: {colour: 'rgb(230,30,40)', opacity: 1, width: 0.004},
    h: {colour: 'rgb(255,214,0)', opacity: 0.4, width: 0.024},
  };
  const POINTER_LOOK = {colour: 'rgb(255,40,40)', width: 0.018};
  const MIN_LINE_PX = 2;
  const SVG_NS = 'http://www.w3.org/2000/svg';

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
  const overlay = $('overlay');
  const slideInkLayer = $('slide-ink');
  const ownInkLayer = $('own-ink');
  const finger = $('finger');
  const modeButtons = {point: $('mode-point'), pen: $('mode-pen'), highlighter: $('mode-highlighter')};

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
      let eventName = '';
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
            if (data.length) streamEvent(eventName, data.join('\n'));
            data = [];
            eventName = '';
          } else if (line.startsWith('event:')) {
            eventName = line.slice(line.startsWith('event: ') ? 7 : 6);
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

  function streamEvent(name, text) {
    if (name === 'ink') {
      // The ink on a slide changed: read again when it is the one shown.
      reconnectMs = RECONNECT_FIRST_MS;
      if (state && Number(text) === state.slide) readInk();
      return;
    }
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
    // While the screen is shared there is nothing to step, blank or draw on: only the timer works.
    for (const id of ['prior', 'forward', 'black', 'white', 'open-grid', 'mode-point', 'mode-pen', 'mode-highlighter',
      'ink-undo', 'ink-clear']) $(id).disabled = !!told.capture;
    if (told.capture && mode) setMode('');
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
    if (newSlide) slideChanged();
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
      if (frame === currentFrame) layoutOverlay();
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
          if (frame === currentFrame) layoutOverlay();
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

  // Pointing and drawing. A mode button makes the finger on the current
  // slide the pointer, a pen or a highlighter (pressed again: swiping steps
  // again). Positions are fractions of the picture as shown, the bars
  // around a letterboxed slide left out. Marks go to the talk in order,
  // one at a time; the stroke being drawn shows at once over the picture,
  // the slide's ink as the talk holds it beneath.
  let mode = '';          // '', 'point', 'pen' or 'highlighter'
  let slideInk = [];      // the slide's strokes: {id, tool, points: [x, y, ...]}
  let own = null;         // the stroke the finger draws: {tool, points, from, last}
  let ownDone = [];       // strokes drawn here that the ink read last may not hold yet
  let finger_ = null;     // the pointer under the finger: {x, y}, or null
  let activePointer = null;
  let markQueue = [];     // command bodies waiting, oldest first
  let markBusy = false;
  let lastMarkAt = -Infinity;
  let markSeq = 0;        // the number of the last mark queued
  let markAnswered = 0;   // the number of the last mark the talk answered
  let inkReading = false;
  let inkAgain = false;

  function setMode(next) {
    if (activePointer !== null) liftFinger();
    mode = next;
    for (const [name, button] of Object.entries(modeButtons)) {
      button.setAttribute('aria-pressed', String(name === mode));
    }
    slidesArea.classList.toggle('marking', !!mode);
    remote.classList.toggle('marking', !!mode);
    slidesArea.setAttribute('aria-label', mode ? 'Current slide: touch it to ' + (mode === 'point' ? 'point' : 'draw')
      : 'Current and next slide: swipe left for the next');
    layoutOverlay();
  }

  // The picture as shown in the current frame, in the frame's own pixels
  // and on the screen; null while there is none.
  function pictureBox() {
    const image = currentFrame.querySelector('img');
    if (!image || !image.naturalWidth || !image.clientWidth) return null;
    const scale = Math.min(image.clientWidth / image.naturalWidth, image.clientHeight / image.naturalHeight);
    const width = image.naturalWidth * scale;
    const height = image.naturalHeight * scale;
    const dx = (image.clientWidth - width) / 2;
    const dy = (image.clientHeight - height) / 2;
    const rect = image.getBoundingClientRect();
    return {left: image.offsetLeft + dx, top: image.offsetTop + dy, width, height,
      screenLeft: rect.left + dx, screenTop: rect.top + dy};
  }

  // Where a touch is on the slide, in ten-thousandths; null off the picture
  // unless `clamp` keeps it on its edge.
  function placeOf(event, clamp) {
    const box = pictureBox();
    if (!box) return null;
    let fx = (event.clientX - box.screenLeft) / box.width;
    let fy = (event.clientY - box.screenTop) / box.height;
    if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) {
      if (!clamp) return null;
      fx = Math.min(1, Math.max(0, fx));
      fy = Math.min(1, Math.max(0, fy));
    }
    return {x: Math.round(fx * INK_SCALE), y: Math.round(fy * INK_SCALE)};
  }

  function layoutOverlay() {
    const box = pictureBox();
    overlay.toggleAttribute('hidden', !box);
    if (!box) return;
    overlay.style.left = box.left + 'px';
    overlay.style.top = box.top + 'px';
    overlay.style.width = box.width + 'px';
    overlay.style.height = box.height + 'px';
    overlay.setAttribute('viewBox', `0 0 ${box.width} ${box.height}`);
    overlay.dataset.width = String(box.width);
    overlay.dataset.height = String(box.height);
    drawAllInk();
  }

  function strokeLine(tool, points) {
    const look = LOOKS[tool] || LOOKS.p;
    const width = Number(overlay.dataset.width) || 0;
    const line = document.createElementNS(SVG_NS, 'polyline');
    line.setAttribute('fill', 'none');
    line.setAttribute('stroke', look.colour);
    line.setAttribute('stroke-opacity', String(look.opacity));
    line.setAttribute('stroke-width', String(Math.max(MIN_LINE_PX, look.width * width)));
    line.setAttribute('stroke-linecap', 'round');
    line.setAttribute('stroke-linejoin', 'round');
    placeLine(line, points);
    return line;
  }

  function placeLine(line, points) {
    const width = Number(overlay.dataset.width) || 0;
    const height = Number(overlay.dataset.height) || 0;
    const pairs = [];
    for (let i = 0; i + 1 < points.length; i += 2) {
      pairs.push(`${(points[i] / INK_SCALE * width).toFixed(1)},${(points[i + 1] / INK_SCALE * height).toFixed(1)}`);
    }
    // A single point is a dot: the round caps of a line of no length.
    if (pairs.length === 1) pairs.push(pairs[0]);
    line.setAttribute('points', pairs.join(' '));
  }

  function drawAllInk() {
    slideInkLayer.replaceChildren(...slideInk.map((stroke) => strokeLine(stroke.tool, stroke.points)));
    const mine = [...ownDone, ...(own ? [own] : [])];
    ownInkLayer.replaceChildren(...mine.map((stroke) => {
      const line = strokeLine(stroke.tool, stroke.points);
      stroke.line = line;
      return line;
    }));
    drawFinger();
  }

  function drawFinger() {
    const width = Number(overlay.dataset.width) || 0;
    const height = Number(overlay.dataset.height) || 0;
    finger.toggleAttribute('hidden', !finger_);
    if (!finger_) return;
    finger.setAttribute('cx', String(finger_.x / INK_SCALE * width));
    finger.setAttribute('cy', String(finger_.y / INK_SCALE * height));
    finger.setAttribute('r', String(Math.max(4, POINTER_LOOK.width * width / 2)));
    finger.setAttribute('fill', POINTER_LOOK.colour);
  }

  // The whole ink's text: "=" then strokes "ID TOOL X Y ..." joined by "|".
  function parseInk(text) {
    const body = text.trim();
    if (!body.startsWith('=')) return null;
    const rest = body.slice(1).trim();
    if (!rest) return [];
    return rest.split('|').map((part) => {
      const fields = part.trim().split(/\s+/);
      return {id: Number(fields[0]), tool: fields[1], points: fields.slice(2).map(Number)};
    });
  }

  // Reads the slide's whole ink: one read at a time, another after it
  // when the ink changed meanwhile.
  async function readInk() {
    if (!paired || !state) return;
    if (inkReading) {
      inkAgain = true;
      return;
    }
    inkReading = true;
    const wanted = `${state.series}/${state.slide}`;
    const answered = markAnswered;
    try {
      const response = await ask('/remote/ink');
      const strokes = response.ok ? parseInk(await response.text()) : null;
      if (strokes && state && `${state.series}/${state.slide}` === wanted) {
        slideInk = strokes;
        // What the talk had answered before this read is in it now.
        ownDone = ownDone.filter((stroke) => stroke.last > answered);
        drawAllInk();
      } else if (strokes) {
        inkAgain = true;
      }
    } catch {
      // read again with the next change
    } finally {
      inkReading = false;
      if (inkAgain) {
        inkAgain = false;
        setTimeout(readInk, INK_READ_GAP_MS);
      }
    }
  }

  function slideChanged() {
    if (activePointer !== null) liftFinger();
    slideInk = [];
    ownDone = [];
    own = null;
    finger_ = null;
    drawAllInk();
    readInk();
  }

  // Marks in order, one in flight, at most one every MARK_INTERVAL_MS; a
  // newer pointer replaces one still waiting; points gathered while the
  // last body was on its way go together, split to stay under the limit.
  function queueMark(body) {
    const last = markQueue[markQueue.length - 1];
    body.seq = ++markSeq;
    if (body.do === 'point' && last && last.do === 'point') markQueue[markQueue.length - 1] = body;
    else markQueue.push(body);
    pumpMarks();
    return body.seq;
  }

  function queuePoints(points, from) {
    const last = markQueue[markQueue.length - 1];
    if (last && (last.do === 'ink-more' || last.do === 'ink-begin') && last.from === from && last.open) {
      last.points.push(...points);
    } else {
      queueMark({do: 'ink-more', points: [...points], from, open: true});
    }
    pumpMarks();
  }

  // The first body of `body` small enough to send, and what is left of it.
  function splitBody(body) {
    const wire = {...body};
    delete wire.seq;
    delete wire.open;
    if (!wire.points) return [wire, null];
    let count = Math.min(wire.points.length, MAX_POINT_NUMBERS);
    while (count > 2 && JSON.stringify({...wire, points: wire.points.slice(0, count)}).length > MAX_BODY_BYTES) {
      count -= 2;
    }
    if (count >= wire.points.length) return [wire, null];
    const rest = {do: 'ink-more', points: wire.points.slice(count), from: wire.from, seq: body.seq, open: body.open};
    return [{...wire, points: wire.points.slice(0, count)}, rest];
  }

  async function pumpMarks() {
    if (markBusy) return;
    markBusy = true;
    try {
      while (markQueue.length && paired) {
        const wait = lastMarkAt + MARK_INTERVAL_MS - performance.now();
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        const body = markQueue[0];
        const [wire, rest] = splitBody(body);
        if (rest) markQueue[0] = rest;
        else markQueue.shift();
        lastMarkAt = performance.now();
        await command(wire);
        if (!rest) markAnswered = Math.max(markAnswered, body.seq);
      }
    } finally {
      markBusy = false;
    }
  }

  function closeEnough(points, place) {
    const n = points.length;
    return n >= 2 && Math.abs(points[n - 2] - place.x) < INK_MIN_STEP && Math.abs(points[n - 1] - place.y) < INK_MIN_STEP;
  }

  function pointTo(place) {
    if (finger_ && finger_.x === place.x && finger_.y === place.y) return;
    finger_ = place;
    drawFinger();
    queueMark({do: 'point', x: place.x, y: place.y, from: state.slide});
  }

  function pointerGone() {
    if (!finger_) return;
    finger_ = null;
    drawFinger();
    queueMark({do: 'point-gone', from: state.slide});
  }

  function beginStroke(place) {
    const tool = mode === 'highlighter' ? 'highlighter' : 'pen';
    own = {tool: tool === 'pen' ? 'p' : 'h', points: [place.x, place.y], from: state.slide, last: 0};
    queueMark({do: 'ink-begin', tool, points: [place.x, place.y], from: state.slide, open: true});
    drawAllInk();
  }

  function extendStroke(place) {
    if (!own || closeEnough(own.points, place)) return;
    own.points.push(place.x, place.y);
    if (own.line) placeLine(own.line, own.points);
    queuePoints([place.x, place.y], own.from);
  }

  function endStroke() {
    if (!own) return;
    for (const body of markQueue) body.open = false;
    own.last = queueMark({do: 'ink-end', from: own.from});
    ownDone.push(own);
    own = null;
  }

  function liftFinger() {
    activePointer = null;
    if (mode === 'point') pointerGone();
    else endStroke();
  }

  function fingerAt(event) {
    if (mode === 'point') {
      const place = placeOf(event, false);
      if (place) pointTo(place);
      else pointerGone();
    } else {
      const place = placeOf(event, true);
      if (place) extendStroke(place);
    }
  }

  currentFrame.addEventListener('pointerdown', (event) => {
    if (!mode || !state || state.capture || activePointer !== null || !event.isPrimary) return;
    const place = placeOf(event, false);
    if (!place) return;
    event.preventDefault();
    activePointer = event.pointerId;
    try {
      currentFrame.setPointerCapture(event.pointerId);
    } catch {
      // the moves still come while the finger stays on the frame
    }
    if (mode === 'point') pointTo(place);
    else beginStroke(place);
  });
  currentFrame.addEventListener('pointermove', (event) => {
    if (event.pointerId !== activePointer) return;
    event.preventDefault();
    const moves = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
    for (const move of moves.length ? moves : [event]) fingerAt(move);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    currentFrame.addEventListener(type, (event) => {
      if (event.pointerId !== activePointer) return;
      if (type === 'pointerup') fingerAt(event);
      liftFinger();
    });
  }

  for (const [name, button] of Object.entries(modeButtons)) {
    button.addEventListener('click', () => setMode(mode === name ? '' : name));
  }
  $('ink-undo').addEventListener('click', () => state && queueMark({do: 'ink-undo', from: state.slide}));
  $('ink-clear').addEventListener('click', () => state && queueMark({do: 'ink-clear', from: state.slide}));
  if ('ResizeObserver' in window) new ResizeObserver(() => layoutOverlay()).observe(currentFrame);
  else window.addEventListener('resize', layoutOverlay);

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
    // While pointing or drawing, the finger is the pen's, never a step.
    if (mode) touchStart = null;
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
    } else if (event.key === 'Escape' && mode) {
      setMode('');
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
