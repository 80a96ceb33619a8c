// The avatar picker above the sidebar's user block: the agents of the agent
// table in its order; a choice is stored and closes the picker. Each avatar
// carries its name, and where no picture is at hand it is our own disc with
// the name's letters.
import './panels.css';
import { useRef } from 'react';
import { useDialogFocus } from './dialog-focus';
import { AGENTS, agentIconUrl } from './game-tables';
import type { Lang } from './lang';
import { PictureOr, nameHue, nameInitials } from './match-parts';
import { uiText } from './ui-texts';

export function AvatarDisc({ name }: { name: string }) {
  const hue = nameHue(name);
  return (
    <span className="avatar-disc" style={{ background: `linear-gradient(135deg, hsl(${hue} 70% 48%), hsl(${(hue + 60) % 360} 65% 28%))` }} aria-hidden="true">
      {nameInitials(name)}
    </span>
  );
}

export function AvatarPicker({ lang, chosen, onChoose, onClose }: { lang: Lang; chosen: string; onChoose: (agent: string) => void; onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  // The focus starts on the avatar chosen now, where the player left it.
  useDialogFocus(dialog, onClose, () => dialog.current?.querySelector<HTMLElement>('.avatar-choice.chosen') ?? null);
  return (
    <>
      <div className="avatar-backdrop" data-testid="avatar-backdrop" onClick={onClose} />
      <div className="avatar-picker" role="dialog" aria-modal="true" aria-label={uiText(lang, 'chooseAvatar')} ref={dialog} tabIndex={-1}>
        <p className="avatar-picker-title">{uiText(lang, 'chooseAvatar')}</p>
        <div className="avatar-grid">
          {AGENTS.map((agent) => {
            const chosenOne = agent.name === chosen;
            return (
              <button
                key={agent.name}
                type="button"
                className={chosenOne ? 'avatar-choice chosen' : 'avatar-choice'}
                aria-pressed={chosenOne}
                aria-label={agent.name}
                title={agent.name}
                onClick={() => onChoose(agent.name)}
              >
                <span className="avatar-face">
                  <PictureOr src={agentIconUrl(agent.name)} fallback={<AvatarDisc name={agent.name} />} />
                </span>
                <span className="avatar-name">{agent.name}</span>
              </button>
            );
          })}
        </div>
      </div>
    </>
  );
}
