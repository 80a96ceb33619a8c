// Colour roles of the views. `valorantRed` holds cyan: the views that use it
// were restyled without renaming the role.
export const THEME = {
  bgBase: '#080c14',
  bgCard: 'rgba(11, 17, 32, 0.8)',
  bgInput: '#070c16',
  border: 'rgba(255, 255, 255, 0.07)',
  borderLight: 'rgba(255, 255, 255, 0.04)',
  textPrimary: '#ededed',
  textSecondary: '#9ca3af',
  textMuted: '#6b7280',
  accentCyan: '#22D3EE',
  accentBlue: '#4D7CFF',
  green: '#10b981',
  red: '#ef4444',
  amber: '#f59e0b',
  purple: '#a855f7',
  valorantRed: '#22D3EE',
  gradientPrimary: 'linear-gradient(135deg, #22D3EE, #bd3944)',
} as const;
