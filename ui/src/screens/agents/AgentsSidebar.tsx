// The sidebar's agents column: every agent of the screen's roster with its mascot, each
// opening its own card, and the skills tab. Plain links: the route is the same for all of
// them, so only the query says which one is current.
import { useTranslation } from '../../i18n';
import { Link, useSearchParams } from 'react-router';
import { displayName, isUserAgent, roster } from '../../agents/conversation/roster';
import { useEngineStore } from '../../agents/engineStore';
import { lookOf, ROSTER } from './AgentsScreen';
import { MascotView } from './Mascot';

export function AgentsSidebar() {
  const { t } = useTranslation('pages');
  const catalog = useEngineStore((s) => s.catalog);
  const [params] = useSearchParams();
  const current = params.get('tab') === 'skills' ? '#skills' : (params.get('agent') ?? '');
  const names = roster(
    catalog.agents.map((a) => a.id),
    ROSTER,
    t,
  );
  return (
    <nav className="settings-nav agents-nav" aria-label={t('agentsScreen.tabAgents')} data-testid="agents-nav">
      <Link to="/agents" className={current === '' ? 'active' : ''}>
        {t('agentsScreen.allAgents')}
      </Link>
      {names.map((name) => {
        const key = isUserAgent(name) ? name.slice(5) : name;
        const look = lookOf(name, catalog.mascots);
        return (
          <Link key={name} to={`/agents?agent=${encodeURIComponent(key)}`} className={current === key ? 'active' : ''}>
            <MascotView mascot={look.mascot} sprite={look.sprite} size={1} /> {name === 'build' ? t('agents.names.quamor') : displayName(name, t)}
          </Link>
        );
      })}
      <Link to="/agents?tab=skills" className={current === '#skills' ? 'active' : ''}>
        {t('agentsScreen.tabSkills')}
      </Link>
    </nav>
  );
}
