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
  const textView = document.getElementById('text');
  const textButton = document.getElementById('show-text');
  const spoken = document.getElementById('spoken');
  const marks = document.getElementById('marks');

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

  // The text on each version as the presenter read it: version -> text,
  // or 'asking' while its request is out. A slide's text comes after its
  // picture (reading a picture takes a moment); a notice says when.
  const texts = new Map();
  const TEXT_RETRY_MS = 1200;
  // A slide whose text does not come in this time is announced by number.
  const ANNOUNCE_WAIT_MS = 3000;
  let textOpen = false;
  let announced = '';  // the version last announced
  let announceTimer = 0;

  // The presenter's ink on each version: version -> strokes in the order
  // drawn, each {id, tool, points: [x, y, x, y, ...]} in ten-thousandths of
  // the slide. The stream keeps the ink of the version it announced last up
  // to date; others are asked for when viewed.
  const inks = new Map();
  let streamVersion = '';  // the version the stream announced last
  let pointerAt = null;    // [x, y] while the presenter points
  let pointerTimer = 0;
  const drawingsTold = new Set();  // versions whose drawings were announced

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
    for (const element of [backButton, forwardButton, position]) element.hidden = !rights.lookBack;
    download.hidden = !rights.handout;
    if (rights.lookBack && count > 0) {
      position.textContent = (viewed + 1) + ' of ' + count + ' shown';
      backButton.disabled = viewed <= 0;
      forwardButton.disabled = viewed >= lastIndex();
    }
    liveButton.hidden = following;
    drawPointer();
    if (following) liveButton.classList.remove('fresh');
    updateTextButton();
    if (count > 0) want(history[viewed]);
  }

  function textOf(version) {
    const text = texts.get(version);
    return text && typeof text === 'object' ? text : null;
  }

  function hasWords(text) {
    return !!text && Array.isArray(text.lines) && text.lines.some((line) => line.words && line.words.length);
  }

  function updateTextButton() {
    textButton.hidden = !textOpen && !hasWords(textOf(shown));
    controls.hidden = history.length === 0 || (!rights.lookBack && !rights.handout && textButton.hidden);
  }

  function fetchText(version, retries) {
    if (!version || texts.has(version)) return;
    texts.set(version, 'asking');
    fetch('/live/v/' + version + '.json')
      .then((response) => (response.ok ? response.json() : Promise.reject(new Error(response.status))))
      .then((text) => {
        texts.set(version, text);
        if (version === shown) showText(version);
      }, () => {
        // Not read yet (a notice will come), or a relay still holds the
        // answer from before it was.
        texts.delete(version);
        if (retries > 0) setTimeout(() => fetchText(version, retries - 1), TEXT_RETRY_MS);
      });
  }

  // The slide's number as the presenter's series counts it, else its place
  // among the slides shown.
  function slideNumber(version, text) {
    if (text && text.slide > 0) return text.slide;
    const at = history[viewed] === version ? viewed : history.lastIndexOf(version);
    return at + 1;
  }

  function firstLine(text) {
    if (!text || !Array.isArray(text.lines)) return '';
    const line = text.lines.find((l) => l.words && l.words.length);
    return line ? line.words.map((w) => w[0]).join(' ') : '';
  }

  // The picture on screen and its text: the picture is named by the
  // slide's first line, the text is in the page for screen readers and the
  // Text view, and the change is announced once, politely.
  function showText(version) {
    const text = textOf(version);
    const picture = stage.querySelector('img.picture');
    const first = firstLine(text);
    if (picture) picture.alt = first || 'Slide ' + slideNumber(version, text);
    renderText(text);
    updateTextButton();
    if (text && announced !== version) announce(version);
  }

  function announce(version) {
    clearTimeout(announceTimer);
    announceTimer = 0;
    announced = version;
    const text = textOf(version);
    const first = firstLine(text);
    let words = 'Slide ' + slideNumber(version, text) + (first ? ': ' + first : '');
    if (hasInk(version) && !drawingsTold.has(version)) {
      drawingsTold.add(version);
      words += '. Slide ' + slideNumber(version, text) + ' has drawings';
    }
    spoken.textContent = words;
  }

  function pictureShown(version) {
    layoutMarks();
    drawInk();
    drawPointer();
    showText(version);
    if (announced !== version && !textOf(version)) {
      clearTimeout(announceTimer);
      announceTimer = setTimeout(() => {
        if (shown === version && announced !== version) announce(version);
      }, ANNOUNCE_WAIT_MS);
    }
    fetchText(version, 0);
  }

  function safeLink(uri) {
    return typeof uri === 'string' && /^(https?:\/\/|mailto:)[^\s]+$/i.test(uri);
  }

  // The link a word lies in: most of the word's box inside the link's.
  function linkOf(text, box) {
    const area = box[2] * box[3];
    for (const link of text.links || []) {
      const b = link.box;
      const w = Math.min(box[0] + box[2], b[0] + b[2]) - Math.max(box[0], b[0]);
      const h = Math.min(box[1] + box[3], b[1] + b[3]) - Math.max(box[1], b[1]);
      if (w > 0 && h > 0 && w * h >= area / 2 && safeLink(link.uri)) return link.uri;
    }
    return '';
  }

  // The text as lines of real text; words in a link are one link, opened
  // in a new tab; an address written out is a link too.
  function renderText(text) {
    textView.replaceChildren();
    if (!hasWords(text)) {
      const note = document.createElement('p');
      note.className = 'empty';
      note.textContent = text ? 'No text on this slide.' : 'The text of this slide is not read yet.';
      textView.appendChild(note);
      return;
    }
    let paragraph = null;
    for (const line of text.lines) {
      if (!paragraph) {
        paragraph = document.createElement('div');
        paragraph.className = 'paragraph';
        textView.appendChild(paragraph);
      }
      const row = document.createElement('div');
      row.className = 'line';
      if (line.indent > 0) {
        row.append(' '.repeat(Math.min(line.indent, 80)));
        paragraph.classList.add('code');
      }
      let anchor = null;
      (line.words || []).forEach((word, i) => {
        const uri = linkOf(text, word.slice(1, 5)) || (safeLink(word[0]) ? word[0] : '');
        if (anchor && uri && anchor.href === new URL(uri, location.href).href) {
          anchor.append(' ' + word[0]);
          return;
        }
        if (i > 0) row.append(' ');
        anchor = null;
        if (uri) {
          anchor = document.createElement('a');
          anchor.href = uri;
          anchor.target = '_blank';
          anchor.rel = 'noopener noreferrer';
          anchor.textContent = word[0];
          row.appendChild(anchor);
        } else {
          row.append(word[0]);
        }
      });
      paragraph.appendChild(row);
      if (line.paragraphEnd) paragraph = null;
    }
  }

  function toggleText(open) {
    textOpen = open;
    textView.classList.toggle('open', open);
    textView.classList.toggle('visually-hidden', !open);
    textButton.setAttribute('aria-pressed', open ? 'true' : 'false');
    updateTextButton();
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
    if (version !== streamVersion) fetchInk(version);
    const next = new Image();
    next.className = 'picture';
    const known = firstLine(textOf(version));
    next.alt = known || 'Slide ' + slideNumber(version, textOf(version));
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
        pictureShown(version);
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
    // A relay host (the only one serving this page over HTTPS) replays the
    // recent notices to a stream that opens, not the ink drawn before them:
    // the first version it names has its whole ink asked for.
    let askInk = location.protocol === 'https:';
    stream.onopen = () => {
      askInk = location.protocol === 'https:';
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
      // The marks that follow are on this version; the pointer was on the
      // one before. A version has no ink unless its whole ink follows at once.
      streamVersion = event.data === '-' ? '' : event.data;
      pointerAt = null;
      if (streamVersion) inks.set(streamVersion, []);
      if (askInk && streamVersion) {
        askInk = false;
        fetchInk(streamVersion, true);
      }
      noticed(event.data);
    };
    stream.addEventListener('ink', (event) => inkChanged(event.data));
    stream.addEventListener('pointer', (event) => pointerMoved(event.data));
    // A new talk began, or what viewers may do changed.
    stream.addEventListener('history', () => fetchHistory());
    // The text on a version was read.
    stream.addEventListener('text', (event) => {
      if (texts.has(event.data) && texts.get(event.data) !== 'asking') return;
      if (event.data === shown || history.includes(event.data)) {
        texts.delete(event.data);
        fetchText(event.data, 2);
      }
    });
    stream.onerror = () => {
      clearTimeout(silence);
      setOnline(false);
      // The browser retries by itself unless it gave the stream up (an
      // error page from a relay, say): then start a new one.
      if (stream.readyState === EventSource.CLOSED && !polling) setTimeout(startStream, RESTART_MS);
    };
  }

  // The presenter's marks, drawn in an SVG laid over the picture as shown.
  // Across, its units are the slide's ten-thousandths; down, the same unit
  // (the slide's height times its shape), so a line keeps its width and
  // the dot stays round. The looks are the presenter's own (ink/Ink.cpp).
  const INK_SCALE = 10000;
  const POINTER_LINGER_MS = 1500;
  const LOOKS = {
    p: {colour: 'rgb(230,30,40)', opacity: 1, width: 0.004},
    h: {colour: 'rgb(255,214,0)', opacity: 0.4, width: 0.024},
  };
  const POINTER_COLOUR = 'rgb(255,40,40)';
  const POINTER_DIAMETER = 0.018;
  const POINTER_RING = 0.003;  // white around the dot, for any slide colour
  const SVG = 'http://www.w3.org/2000/svg';

  function svgElement(name, attributes) {
    const element = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
    return element;
  }

  const inkLayer = svgElement('g', {fill: 'none', 'stroke-linecap': 'round', 'stroke-linejoin': 'round'});
  const pointerDot = svgElement('g', {visibility: 'hidden'});
  pointerDot.append(
    svgElement('circle', {r: INK_SCALE * (POINTER_DIAMETER / 2 + POINTER_RING), fill: '#fff'}),
    svgElement('circle', {r: INK_SCALE * POINTER_DIAMETER / 2, fill: POINTER_COLOUR}));
  marks.append(inkLayer, pointerDot);
  let aspect = 0;          // the picture's height over its width
  const paths = new Map(); // stroke id -> its path, for the version on screen

  // "ID TOOL X Y ...": a stroke, or null when the text is not one.
  function parseStroke(text) {
    const fields = text.trim().split(/ +/);
    const id = Number(fields[0]);
    const points = parsePoints(fields.slice(2));
    if (!(Number.isInteger(id) && id > 0) || !Object.hasOwn(LOOKS, fields[1]) || !points) return null;
    return {id, tool: fields[1], points};
  }

  function parsePoints(fields) {
    if (fields.length === 0 || fields.length % 2) return null;
    const points = fields.map(Number);
    return points.every((v) => Number.isInteger(v) && v >= 0 && v <= INK_SCALE) ? points : null;
  }

  // "=" and the strokes joined by "|": a version's whole ink.
  function parseWhole(text) {
    if (typeof text !== 'string' || text[0] !== '=') return null;
    if (text.slice(1).trim() === '') return [];
    const strokes = text.slice(1).split('|').map(parseStroke);
    return strokes.every((s) => s) ? strokes : null;
  }

  function hasInk(version) {
    const strokes = inks.get(version);
    return !!strokes && strokes.length > 0;
  }

  // One change on the version the stream announced last.
  function inkChanged(data) {
    const version = streamVersion;
    if (!version || !data) return;
    const strokes = inks.get(version) || [];
    const onScreen = version === shown;
    const kind = data[0];
    if (kind === '=') {
      const whole = parseWhole(data);
      if (!whole) return;
      inks.set(version, whole);
      if (onScreen) drawInk();
    } else if (kind === '+') {
      const stroke = parseStroke(data.slice(1));
      if (!stroke) return;
      inks.set(version, strokes.filter((s) => s.id !== stroke.id).concat([stroke]));
      if (onScreen) drawStroke(stroke);
    } else if (kind === '~') {
      const fields = data.slice(1).trim().split(/ +/);
      const stroke = strokes.find((s) => s.id === Number(fields[0]));
      const points = parsePoints(fields.slice(1));
      if (!stroke || !points) return;
      stroke.points.push(...points);
      if (onScreen && paths.has(stroke.id)) paths.get(stroke.id).setAttribute('d', pathOf(stroke.points));
    } else if (kind === '?') {
      // Ink too long for a relay's notice: the whole of it is asked for.
      fetchInk(version, true);
      return;
    } else if (kind === '-') {
      const id = Number(data.slice(1).trim());
      inks.set(version, strokes.filter((s) => s.id !== id));
      if (onScreen && paths.has(id)) {
        paths.get(id).remove();
        paths.delete(id);
      }
    }
    if (onScreen) tellDrawings(version);
  }

  // The ink of a version the stream does not keep (one looked back at, or
  // any when polling), asked for each time it is viewed: the presenter may
  // have drawn on it since.
  function fetchInk(version, forStream = false) {
    fetch('/live/ink/' + version, {cache: 'no-store'})
      .then((response) => (response.ok ? response.text() : Promise.reject(new Error(response.status))))
      .then((text) => {
        const whole = parseWhole(text);
        // The stream's own word on its version is the newer one.
        if (!whole || (version === streamVersion && !forStream)) return;
        inks.set(version, whole);
        if (version === shown) {
          drawInk();
          tellDrawings(version);
        }
      }, () => {});
  }

  function pathOf(points) {
    const at = (i) => points[i] + ' ' + Math.round(points[i + 1] * aspect * 10) / 10;
    // A stroke of one point is drawn as a dot: a line of no length, with
    // round caps.
    let d = 'M' + at(0) + 'L' + at(0);
    for (let i = 2; i < points.length; i += 2) d += ' ' + at(i);
    return d;
  }

  function drawStroke(stroke) {
    const look = LOOKS[stroke.tool];
    const path = svgElement('path', {
      d: pathOf(stroke.points), stroke: look.colour, 'stroke-width': look.width * INK_SCALE,
      'stroke-opacity': look.opacity,
    });
    const old = paths.get(stroke.id);
    if (old) old.replaceWith(path);
    else inkLayer.appendChild(path);
    paths.set(stroke.id, path);
  }

  // The ink of the version on screen, drawn afresh.
  function drawInk() {
    inkLayer.replaceChildren();
    paths.clear();
    if (!aspect) return;
    for (const stroke of inks.get(shown) || []) drawStroke(stroke);
  }

  // The pointer shows only on the presenter's current slide, while the
  // viewer follows the talk.
  function drawPointer() {
    const on = !!pointerAt && following && !!shown && shown === streamVersion && aspect > 0;
    pointerDot.setAttribute('visibility', on ? 'visible' : 'hidden');
    if (on) pointerDot.setAttribute('transform', `translate(${pointerAt[0]} ${pointerAt[1] * aspect})`);
  }

  function pointerMoved(data) {
    clearTimeout(pointerTimer);
    const point = /^(\d+) (\d+)$/.exec(data || '');
    pointerAt = point && Number(point[1]) <= INK_SCALE && Number(point[2]) <= INK_SCALE
      ? [Number(point[1]), Number(point[2])] : null;
    // A pointer that stopped moving goes after a while, as on the projector.
    if (pointerAt) {
      pointerTimer = setTimeout(() => {
        pointerAt = null;
        drawPointer();
      }, POINTER_LINGER_MS);
    }
    drawPointer();
  }

  // "Slide N has drawings", once per slide, when the slide on screen first
  // has ink; with the slide's own announcement when that is still to come.
  function tellDrawings(version) {
    if (version !== shown || announced !== version || drawingsTold.has(version) || !hasInk(version)) return;
    drawingsTold.add(version);
    spoken.textContent = 'Slide ' + slideNumber(version, textOf(version)) + ' has drawings';
  }

  // The overlay covers exactly the picture as drawn inside its box
  // (object-fit: contain). Pinch-zoom scales the page's layout as a whole,
  // so the overlay follows the picture there by itself.
  function layoutMarks() {
    const picture = stage.querySelector('img.picture');
    // (An SVG element has no `hidden` property: the attribute it is.)
    if (!picture || !picture.naturalWidth || !picture.naturalHeight) {
      marks.setAttribute('hidden', '');
      return;
    }
    const boxWidth = picture.clientWidth, boxHeight = picture.clientHeight;
    const scale = Math.min(boxWidth / picture.naturalWidth, boxHeight / picture.naturalHeight);
    const width = picture.naturalWidth * scale, height = picture.naturalHeight * scale;
    Object.assign(marks.style, {
      left: picture.offsetLeft + (boxWidth - width) / 2 + 'px',
      top: picture.offsetTop + (boxHeight - height) / 2 + 'px',
      width: width + 'px',
      height: height + 'px',
    });
    const shape = picture.naturalHeight / picture.naturalWidth;
    if (shape !== aspect) {
      aspect = shape;
      marks.setAttribute('viewBox', `0 0 ${INK_SCALE} ${INK_SCALE * aspect}`);
      drawInk();
      drawPointer();
    }
    marks.removeAttribute('hidden');
  }

  if ('ResizeObserver' in window) new ResizeObserver(layoutMarks).observe(stage);
  window.addEventListener('resize', layoutMarks);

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
    if (textOpen && textView.contains(event.target)) {
      touchStart = null;  // the text scrolls and is selected as usual
      return;
    }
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
    if (event.key === 'Escape' && textOpen) toggleText(false);
    else if (event.key === 't' || event.key === 'T') toggleText(!textOpen);
    else if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else if (event.key === 'End' || event.key === 'l' || event.key === 'L') goLive();
    else return;
    event.preventDefault();
  });
  backButton.addEventListener('click', () => step(-1));
  forwardButton.addEventListener('click', () => step(1));
  liveButton.addEventListener('click', goLive);
  textButton.addEventListener('click', () => toggleText(!textOpen));
  stage.addEventListener('click', (event) => {
    if (!textView.contains(event.target)) toggleFullScreen();
  });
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
