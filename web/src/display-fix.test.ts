import { describe, expect, it } from 'vitest';

import { failReason, fixCodeText, forceOutcomeKey, keepPollingWidget, lockingAppNames, readFixFailure, readFixReply, reinstallNotice, widgetState } from './display-fix';
import { UI_TEXTS, formatText } from './ui-texts';

const en = UI_TEXTS.en;

describe('readFixReply', () => {
  it('changed 2 with four read-only folders: partly fixed, the first three folders and +1, a warning for 20 s', () => {
    const { notice, problems } = readFixReply('en', { code: 'FSE_INI_READONLY', changed: 2, readonly: ['a', 'b', 'c', 'd'], backupFailed: [], writeFailed: [], unreadable: [] });
    expect(problems).toBe(true);
    expect(notice).toMatchObject({ code: 'fse_fix', title: en.fseTitlePartial, severity: 'warning', durationMs: 20000 });
    expect(notice.message).toBe(`${formatText(en.fsePartial, { n: 2 })} ${en.fseIniReadonly} ${formatText(en.fseFolders, { dirs: 'a, b, c +1' })}`);
  });

  it('nothing changed and no problems: already, info for 10 s', () => {
    const { notice, problems } = readFixReply('en', { code: 'FSE_ALREADY', changed: 0, readonly: [] });
    expect(problems).toBe(false);
    expect(notice).toMatchObject({ title: en.fseTitleAlready, message: en.fseAlready, severity: 'info', durationMs: 10000 });
  });

  it('a code with a count after its colon fills {n}; lists come in their fixed order', () => {
    expect(readFixReply('en', { code: 'FSE_FIXED:3', changed: 3 }).notice).toMatchObject({ title: en.fseTitleFixed, message: formatText(en.fseFixed, { n: '3' }) });
    const { notice } = readFixReply('tr', { code: 'FSE_NOT_FIXED', changed: 0, unreadable: ['u'], backupFailed: ['b'] });
    expect(notice.title).toBe(UI_TEXTS.tr.fseTitleFailed);
    const t = UI_TEXTS.tr;
    expect(notice.message).toBe(
      [t.fseNotFixed, `${t.fseBackupFailed} ${formatText(t.fseFolders, { dirs: 'b' })}`, `${t.fseIniUnreadable} ${formatText(t.fseFolders, { dirs: 'u' })}`].join(' '),
    );
  });

  it('an unknown code reads as not fixed', () => {
    expect(fixCodeText('en', 'WHATEVER')).toEqual({ text: en.fseNotFixed, known: false });
    expect(readFixReply('en', 'garbage').notice.message).toBe(en.fseNotFixed);
  });

  it('a failure is looked up as a code and shown under "couldn\'t fix"', () => {
    expect(readFixFailure('en', 'FSE_GAME_RUNNING')).toEqual({ known: true, notice: { code: 'fse_fix', title: en.fseTitleFailed, message: en.fseGameRunning, severity: 'warning', durationMs: 10000 } });
    expect(readFixFailure('en', new Error('boom')).known).toBe(false);
  });
});

describe('the widget state', () => {
  it.each([
    [null, 'unknown'],
    [{ installed: 'yes' }, 'unknown'],
    [{ installed: true, installing: true }, 'installed'],
    [{ installed: false, force: 'running', gameBar: false }, 'installing'],
    [{ installed: false, gameBar: false, optedOut: true }, 'no_gamebar'],
    [{ installed: false, gameBar: true, optedOut: true }, 'opted_out'],
    [{ installed: false, installing: false, gameBar: true, optedOut: false, deferred: 'install' }, 'deferred'],
    [{ installed: false, lastLog: { kind: 'failed', detail: 'x' } }, 'failed'],
    [{ installed: false, lastLog: { kind: 'msix_missing' } }, 'not_installed'],
  ])('%j is %s', (record, state) => {
    expect(widgetState(record)).toBe(state);
  });

  it('the forced-install line follows the present state', () => {
    expect(forceOutcomeKey({ force: 'running' }, 'installing')).toBe('widgetForceRunning');
    expect(forceOutcomeKey({ force: 'ok' }, 'installed')).toBe('widgetForceOk');
    expect(forceOutcomeKey({ force: 'ok' }, 'failed')).toBeNull();
    expect(forceOutcomeKey({ force: 'failed' }, 'failed')).toBe('widgetForceFailed');
    expect(forceOutcomeKey({ force: 'game_running' }, 'not_installed')).toBe('widgetForceGameAbort');
    expect(forceOutcomeKey({ force: 'game_running' }, 'unknown')).toBeNull();
  });

  it('the failure reason collapses white space and is cut to 160 characters', () => {
    expect(failReason({ lastLog: { kind: 'failed', detail: ' resources  \n in use ' } })).toBe('resources in use');
    expect(failReason({ lastLog: { kind: 'failed', detail: 'x'.repeat(300) } })).toHaveLength(160);
    expect(failReason({ lastLog: { kind: 'failed', detail: null } })).toBeNull();
  });

  it('locking apps: Game Bar by its name once, blanks, overlong and repeated names dropped, at most 8', () => {
    expect(lockingAppNames({ lockingApps: ['Microsoft.XboxGamingOverlay', 'microsoft.xboxgamingoverlay', ' Discord ', '', 'y'.repeat(65), 7] })).toEqual(['Xbox Game Bar', 'Discord']);
    expect(lockingAppNames({ lockingApps: Array.from({ length: 10 }, (_, i) => `App${i}`) })).toHaveLength(8);
    expect(lockingAppNames(null)).toEqual([]);
  });

  it('polling goes on until the widget is installed, and while an upgrade waits or is checked', () => {
    expect(keepPollingWidget(null)).toBe(true);
    expect(keepPollingWidget({ installed: false })).toBe(true);
    expect(keepPollingWidget({ installed: true, deferred: null, upgradeCheck: 'idle' })).toBe(false);
    expect(keepPollingWidget({ installed: true, deferred: 'upgrade' })).toBe(true);
    expect(keepPollingWidget({ installed: true, upgradeCheck: 'running' })).toBe(true);
  });
});

describe('reinstallNotice', () => {
  it.each([
    { reply: { ok: true, word: 'started' }, notice: 'started' },
    { reply: { ok: true, word: 'running' }, notice: 'running' },
    { reply: { ok: true, word: 'failed' }, notice: 'failed' },
    { reply: { ok: true, word: null }, notice: null },
    { reply: { ok: true, word: 'STARTED' }, notice: null },
    { reply: { ok: false, word: undefined }, notice: null },
  ])('$reply.word ($reply.ok) → $notice', ({ reply, notice }) => {
    expect(reinstallNotice(reply)).toBe(notice);
  });
});
