// The overlay page: the coach card, the status pill and the warning strip
// above the game. The shell's overlay window feeds it with events; the native
// overlay host and the widget load the bridge's copy ("?mode=dcomp",
// "?mode=widget"), which polls "/state" instead. Every text, fixed or from a
// card, goes in as text: a card is the web service's answer and must never
// become markup.

import {
  CARD_AUTO_HIDE_MS,
  ENEMY_BULLET,
  WARN_STRIP_MS,
  carriesData,
  cardHeader,
  changedBridgeMembers,
  coachBlocks,
  formatScoreForDisplay,
  freshBridgeMemory,
  langOverrideFrom,
  overlayLang,
  ovtText,
  roundLabel,
  sideTag,
  stateWord,
  warningText,
  type CoachBlock,
  type OverlayLang,
  type OvtKey,
} from './overlay-rules';
import { shellApi } from './shell-api';

type Payload = Record<string, unknown>;

const query = new URLSearchParams(window.location.search);
const mode = query.get('mode');
const PING_BRIDGE_MODE = mode === 'widget' || mode === 'dcomp';
const WIDGET_MODE = mode === 'widget';
const CHIP_ENABLED = PING_BRIDGE_MODE && query.get('dbg') === '1';

const LISTENER_TRIES = 50;
const LISTENER_RETRY_MS = 100;
const PING_RETRIES = 50;
const PING_RETRY_MS = 200;
const POLL_MS = 1000;
const PILL_FADE_MS = 300;

let currentMap = '';
let currentAgent = '';
let currentSide = '';
let uiLangOverride: OverlayLang | null = null;
let lastStatusData: Payload | null = null;
let cardAutoHideTimer: ReturnType<typeof setTimeout> | null = null;
let pillShown = false;
// Every showing of the pill bumps this, so a fade that began earlier does not hide it.
let pillGeneration = 0;
let warnTimer: ReturnType<typeof setTimeout> | null = null;

function byId(id: string): HTMLElement {
  const element = document.getElementById(id);
  if (!element) throw new Error(`missing element #${id}`);
  return element;
}

function asPayload(value: unknown): Payload | null {
  return value !== null && typeof value === 'object' ? (value as Payload) : null;
}

function currentLang(): OverlayLang {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem('orvek-lang');
  } catch {
    stored = null;
  }
  return overlayLang(uiLangOverride, stored);
}

function ovt(key: OvtKey): string {
  return ovtText(key, currentLang());
}

function setShown(element: HTMLElement, shown: boolean, display = ''): void {
  element.style.display = shown ? display : 'none';
}

// ---- pill ----

function hidePillNow(): void {
  const bar = byId('statusBar');
  pillGeneration += 1;
  pillShown = false;
  bar.style.opacity = '0';
  bar.style.display = 'none';
}

function fadePillOut(): void {
  const bar = byId('statusBar');
  const generation = pillGeneration;
  pillShown = false;
  bar.style.opacity = '0';
  setTimeout(() => {
    if (generation === pillGeneration) bar.style.display = 'none';
  }, PILL_FADE_MS);
}

function drawSideTag(): void {
  const tag = byId('statusSide');
  const { text, style } = sideTag(currentSide, currentLang());
  tag.textContent = text;
  tag.className = style;
}

function drawPillSegments(data: Payload): void {
  const ready = data.state === 'ready';
  const segments: Array<[string, string, string]> = [
    ['pipeRound', 'statusRound', roundLabel(data.round, true)],
    ['pipeMap', 'statusMap', currentMap.toUpperCase()],
    ['pipeAgent', 'statusAgent', currentAgent.toUpperCase()],
  ];
  for (const [pipe, segment, text] of segments) {
    byId(segment).textContent = text;
    setShown(byId(segment), !ready);
    setShown(byId(pipe), !ready && text !== '');
  }
  const sideShown = !ready && currentSide !== '';
  if (sideShown) drawSideTag();
  setShown(byId('statusSide'), sideShown);
  setShown(byId('pipeSide'), sideShown);
}

function showStatus(data: Payload | null, keepLanguage = false): void {
  if (!data) return;
  try {
    lastStatusData = data;
    if (!keepLanguage && typeof data.lang === 'string' && data.lang !== '') uiLangOverride = langOverrideFrom(data.lang);
    if (!data.active) {
      fadePillOut();
      return;
    }
    if (byId('card').classList.contains('visible')) {
      hidePillNow();
      return;
    }
    byId('statusState').textContent = ovt(stateWord(data.state));
    drawPillSegments(data);
    const bar = byId('statusBar');
    bar.classList.toggle('dead', data.state === 'dead');
    pillGeneration += 1;
    pillShown = true;
    bar.style.display = 'flex';
    const generation = pillGeneration;
    setTimeout(() => {
      if (generation === pillGeneration) bar.style.opacity = '1';
    }, 10);
  } catch (error) {
    console.error('[overlay] showStatus error:', error);
  }
}

function applyMatchInfo(data: Payload | null): void {
  if (!data) return;
  if (typeof data.map === 'string' && data.map !== '') {
    currentMap = data.map;
    byId('statusMap').textContent = currentMap.toUpperCase();
  }
  if (typeof data.agent === 'string' && data.agent !== '' && data.agent !== currentAgent) {
    currentAgent = data.agent;
    byId('statusAgent').textContent = currentAgent.toUpperCase();
  }
  if (typeof data.side === 'string' && data.side !== '') {
    currentSide = data.side;
    drawSideTag();
    setShown(byId('statusSide'), true);
  }
}

// ---- card ----

function drawBlock(blockId: string, textId: string, block: CoachBlock): void {
  const body = byId(textId);
  body.replaceChildren();
  byId(blockId).classList.toggle('hidden', !block.visible);
  if (!block.visible) return;
  if (block.body === null) {
    body.textContent = ovt('waiting');
  } else if (Array.isArray(block.body)) {
    for (const item of block.body) {
      const line = document.createElement('span');
      line.className = 'line';
      line.textContent = ENEMY_BULLET + item;
      body.append(line);
    }
  } else {
    body.textContent = block.body;
  }
}

function hideCard(): void {
  byId('card').classList.remove('visible');
  if (cardAutoHideTimer !== null) clearTimeout(cardAutoHideTimer);
  cardAutoHideTimer = null;
}

function showCard(data: Payload | null): void {
  if (!data) return;
  try {
    hidePillNow();
    const header = cardHeader(data, formatScoreForDisplay(data.score));
    byId('roundInfo').textContent = roundLabel(data.round, false);
    const result = byId('resultText');
    result.textContent = header.kind === 'unknown' ? '' : ovt(header.kind);
    result.style.color = header.color;
    byId('scoreText').textContent = header.score;
    byId('cardMap').textContent = currentMap.toUpperCase();
    byId('deathHead').textContent = ovt('deathHead');
    byId('enemyHead').textContent = ovt('enemyHead');
    byId('planHead').textContent = ovt('planHead');
    const blocks = coachBlocks(data);
    drawBlock('deathBlock', 'deathText', blocks.death);
    drawBlock('enemyBlock', 'enemyText', blocks.enemy);
    drawBlock('planBlock', 'planText', blocks.plan);
    byId('resultBar').className = header.bar;
    byId('card').classList.add('visible');
    if (cardAutoHideTimer !== null) clearTimeout(cardAutoHideTimer);
    cardAutoHideTimer = setTimeout(hideCard, CARD_AUTO_HIDE_MS);
  } catch (error) {
    console.error('[overlay] showCard error:', error);
  }
}

// ---- warning strip ----

function showWarning(toast: Payload | null): void {
  if (!toast) return;
  try {
    let strip = document.getElementById('warnStrip');
    if (!strip) {
      strip = document.createElement('div');
      strip.id = 'warnStrip';
      document.body.append(strip);
    }
    strip.textContent = warningText(toast);
    strip.style.display = 'block';
    if (warnTimer !== null) clearTimeout(warnTimer);
    const shown = strip;
    warnTimer = setTimeout(() => {
      shown.style.display = 'none';
    }, WARN_STRIP_MS);
  } catch (error) {
    console.error('[overlay] error-toast render:', error);
  }
}

// ---- event mode ----

function onUiLang(payload: unknown): void {
  const value = typeof payload === 'string' ? payload : asPayload(payload)?.lang;
  uiLangOverride = langOverrideFrom(value);
  if (pillShown && lastStatusData) showStatus(lastStatusData, true);
}

const EVENT_HANDLERS: Record<string, (payload: unknown) => void> = {
  'show-overlay-feedback': (payload) => showCard(asPayload(payload)),
  'hide-overlay-feedback': () => hideCard(),
  'overlay-status': (payload) => showStatus(asPayload(payload)),
  'match-info-detected': (payload) => applyMatchInfo(asPayload(payload)),
  'error-toast': (payload) => {
    const toast = asPayload(payload);
    if (toast?.code !== 'close_minimized') showWarning(toast);
  },
  'ui-lang': onUiLang,
};

function initShellListener(triesLeft = LISTENER_TRIES): void {
  const api = shellApi();
  if (!api) {
    if (triesLeft <= 1) {
      console.warn('[overlay] shell event interface never appeared; no events will arrive');
      return;
    }
    setTimeout(() => initShellListener(triesLeft - 1), LISTENER_RETRY_MS);
    return;
  }
  for (const [event, handler] of Object.entries(EVENT_HANDLERS)) {
    void api.event.listen(event, (message) => handler(message.payload));
  }
}

let pingRunning = false;

function afterTwoFrames(next: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(next));
}

function pingPainted(): void {
  if (PING_BRIDGE_MODE || pingRunning) return;
  pingRunning = true;
  let retries = 0;
  const attempt = () => {
    const api = shellApi();
    if (api) {
      api.core.invoke('overlay_ready').catch(() => undefined);
      pingRunning = false;
      return;
    }
    if (retries >= PING_RETRIES) {
      pingRunning = false;
      return;
    }
    retries += 1;
    setTimeout(() => afterTwoFrames(attempt), PING_RETRY_MS);
  };
  afterTwoFrames(attempt);
}

// ---- bridge modes ----

let chip: HTMLElement | null = null;
let chipDone = false;
let pollCount = 0;
const bridgeMemory = freshBridgeMemory();

function setChip(text: string): void {
  if (chip && !chipDone) chip.textContent = text;
}

function dispatchBridgeState(state: Payload): void {
  for (const member of changedBridgeMembers(bridgeMemory, state)) {
    const value = asPayload(state[member]);
    if (member === 'status') showStatus(value ?? { active: false });
    else if (member === 'feedback') value ? showCard(value) : hideCard();
    else if (member === 'matchInfo') applyMatchInfo(value);
    else showWarning(value);
  }
}

async function pollBridge(): Promise<void> {
  pollCount += 1;
  const count = pollCount;
  try {
    const answer = await fetch('/state', { cache: 'no-store' });
    if (!answer.ok) {
      setChip(`ORVEK • köprü HTTP ${answer.status}`);
      return;
    }
    const state = asPayload(await answer.json());
    if (!state) return;
    if (chip && !chipDone) {
      if (carriesData(state)) {
        chipDone = true;
        chip.style.display = 'none';
      } else {
        setChip(`ORVEK • bağlı ✓ — maç bekleniyor (${count})`);
      }
    }
    dispatchBridgeState(state);
  } catch {
    setChip(`ORVEK • köprüye ulaşılamıyor — uygulama açık mı? (${count})`);
  }
}

function addStyle(css: string): void {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
}

function startBridgeMode(): void {
  // The page sits over the game: a cursor over it would hide the game's own.
  addStyle('html, body, * { pointer-events: none !important; cursor: none !important; }');
  if (WIDGET_MODE) {
    document.title = 'ORVEK_GB_WIDGET';
    addStyle(
      '#card { top: 0; right: 0; left: 0; width: auto; max-height: 100vh; }\n#statusBar { top: 0; right: 0; }',
    );
  }
  if (CHIP_ENABLED) {
    chip = document.createElement('div');
    chip.id = 'wDbg';
    chip.textContent = 'ORVEK • bağlanıyor…';
    document.body.append(chip);
  }
  void pollBridge();
  setInterval(() => void pollBridge(), POLL_MS);
}

// ---- start ----

window.addEventListener('error', (event) => {
  console.error('[overlay]', event.error ?? event.message);
  event.preventDefault();
});
window.addEventListener('unhandledrejection', (event) => {
  console.error('[overlay]', event.reason);
  event.preventDefault();
});

initShellListener();
if (PING_BRIDGE_MODE) {
  startBridgeMode();
} else {
  pingPainted();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') pingPainted();
  });
}
