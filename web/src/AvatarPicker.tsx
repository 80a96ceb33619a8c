// The avatar picker above the sidebar's user block: the agents of the agent
// table in its order; a choice is stored and closes the picker.
import './panels.css';
import { AGENTS, agentIconUrl } from './game-tables';
import type { Lang } from './lang';
import { uiText } from './ui-texts';

export function AvatarPicker({ lang, chosen, onChoose, onClose }: { lang: Lang; chosen: string; onChoose: (agent: string) => void; onClose: () => void }) {
  return (
    <>
      <div className="avatar-backdrop" data-testid="avatar-backdrop" onClick={onClose} />
      <div className="avatar-picker" role="dialog" aria-label={uiText(lang, 'chooseAvatar')}>
        <p className="avatar-picker-title">{uiText(lang, 'chooseAvatar')}</p>
        <div className="avatar-grid">
          {AGENTS.map((agent) => {
            const icon = agentIconUrl(agent.name);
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
                {icon ? <img src={icon} alt="" onError={(e) => (e.currentTarget.style.visibility = 'hidden')} /> : agent.name.charAt(0)}
              </button>
            );
          })}
        </div>
      </div>
    </>
  );
}
