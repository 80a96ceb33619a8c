import { describe, expect, it } from 'vitest';
import { guideOpenAtStart } from './setup-guide';

describe('guideOpenAtStart', () => {
  const store = (value: string | null) => ({ getItem: () => value });
  const cases = [
    { name: 'never finished', storage: store(null), open: true },
    { name: 'finished', storage: store('done'), open: false },
    { name: 'another value', storage: store('yes'), open: true },
    {
      name: 'a read that throws counts as finished',
      storage: {
        getItem: () => {
          throw new Error('denied');
        },
      },
      open: false,
    },
    { name: 'no storage at all', storage: null, open: false },
  ];
  for (const c of cases) it(c.name, () => expect(guideOpenAtStart(c.storage)).toBe(c.open));
});
