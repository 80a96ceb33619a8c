// The game's agents and maps under the identifiers the public game-asset
// image service files their pictures by, and the rules that turn free-form
// names from the back end and the account database into canonical ones.

import { settings } from './settings';

export interface GameEntry {
  readonly name: string;
  readonly id: string;
}

/** In the order of the avatar choices. */
export const AGENTS: readonly GameEntry[] = [
  { name: "Brimstone", id: '9f0d8ba9-4140-b941-57d3-a7ad57c6b417' },
  { name: "Viper", id: '707eab51-4836-f488-046a-cda6bf494859' },
  { name: "Omen", id: '8e253930-4c05-31dd-1b6c-968525494517' },
  { name: "Astra", id: '41fb69c1-4189-7b37-f117-bcaf1e96f1bf' },
  { name: "Harbor", id: '95b78ed7-4637-86d9-7e41-71ba8c293152' },
  { name: "Clove", id: '1dbf2edd-4729-0984-3115-daa5eed44993' },
  { name: "Jett", id: 'add6443a-41bd-e414-f6ad-e58d267f4e95' },
  { name: "Raze", id: 'f94c3b30-42be-e959-889c-5aa313dba261' },
  { name: "Reyna", id: 'a3bfb853-43b2-7238-a4f1-ad90e9e46bcc' },
  { name: "Phoenix", id: 'eb93336a-449b-9c1b-0a54-a891f7921d69' },
  { name: "Yoru", id: '7f94d92c-4234-0a36-9646-3a87eb8b5c89' },
  { name: "Neon", id: 'bb2a4828-46eb-8cd1-e765-15848195d751' },
  { name: "Iso", id: '0e38b510-41a8-5780-5e8f-568b2a4f2d6c' },
  { name: "Waylay", id: 'df1cb487-4902-002e-5c17-d28e83e78588' },
  { name: "Sova", id: '320b2a48-4d9b-a075-30f1-1f93a9b638fa' },
  { name: "Breach", id: '5f8d3a7f-467b-97f3-062c-13acf203c006' },
  { name: "Skye", id: '6f2a04ca-43e0-be17-7f36-b3908627744d' },
  { name: "KAY/O", id: '601dbbe7-43ce-be57-2a40-4abd24953621' },
  { name: "Fade", id: 'dade69b4-4f5a-8528-247b-219e5a1facd6' },
  { name: "Gekko", id: 'e370fa57-4757-3604-3648-499e1f642d3f' },
  { name: "Tejo", id: 'b444168c-4e35-8076-db47-ef9bf368f384' },
  { name: "Sage", id: '569fdd95-4d10-43ab-ca70-79becc718b46' },
  { name: "Cypher", id: '117ed9e3-49f3-6512-3ccf-0cada7e3823b' },
  { name: "Killjoy", id: '1e58de9c-4950-5125-93e9-a0aee9f98746' },
  { name: "Chamber", id: '22697a3d-45bf-8dd7-4fec-84a9e28c69d7' },
  { name: "Deadlock", id: 'cc8b64c8-4b25-4ff9-6e7f-37b4da43d235' },
  { name: "Vyse", id: 'efba5359-4016-a1e5-7626-b1ae76895940' },
  { name: "Miks", id: '7c8a4701-4de6-9355-b254-e09bc2a34b72' },
  { name: "Veto", id: '92eeef5d-43b5-1d4a-8d03-b3927a09034b' },
];

export const MAPS: readonly GameEntry[] = [
  { name: "Ascent", id: '7eaecc1b-4337-bbf6-6ab9-04b8f06b3319' },
  { name: "Bind", id: '2c9d57ec-4431-9c5e-2939-8f9ef6dd5cba' },
  { name: "Haven", id: '2bee0dc9-4ffe-519b-1cbd-7fbe763a6047' },
  { name: "Split", id: 'd960549e-485c-e861-8d71-aa9d1aed12a2' },
  { name: "Lotus", id: '2fe4ed3a-450a-948b-6d6b-e89a78e680a9' },
  { name: "Sunset", id: '92584fbe-486a-b1b2-9faa-39b0f486b498' },
  { name: "Icebox", id: 'e2ad5c54-4114-a870-9641-8ea21279579a' },
  { name: "Breeze", id: '2fb9a4fd-47b8-4e7d-a969-74b4046ebd53' },
  { name: "Fracture", id: 'b529448b-4d60-346e-e89e-00a4c527a405' },
  { name: "Pearl", id: 'fd267378-4d1d-484f-ff52-77821ed10dc2' },
  { name: "Abyss", id: '224b0a95-48b9-f703-1bd8-67aca101a61f' },
  { name: "Corrode", id: '1c18ab1f-420d-0d8b-71d0-77ad3c439115' },
  { name: "District", id: '690b3ed2-4dff-945b-8223-6da834e30d24' },
  { name: "Summit", id: '756da597-416b-c0f2-f47b-afbdf28670bc' },
];

const lower = (text: string) => text.toLowerCase();
const agentByName = new Map(AGENTS.map((a) => [lower(a.name), a]));
const agentByLetters = new Map(AGENTS.map((a) => [lettersAndDigits(a.name), a]));
const mapByName = new Map(MAPS.map((m) => [lower(m.name), m]));

function lettersAndDigits(text: string): string {
  return lower(text).replace(/[^a-z0-9]/g, '');
}

function assetUrl(path: string): string {
  return settings.assetUrl ? settings.assetUrl.replace(/\/+$/, '') + path : '';
}

/** The first character in upper case, the rest as written. */
export function capitalize(text: string | null | undefined): string {
  if (!text) return '';
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function normalizeMap(text: string | null | undefined): string {
  const key = lower((text ?? '').trim());
  if (!key) return '';
  return mapByName.get(key)?.name ?? capitalize(key);
}

export function normalizeAgent(text: string | null | undefined): string {
  const key = lower((text ?? '').trim());
  if (!key) return '';
  return (agentByName.get(key) ?? agentByLetters.get(lettersAndDigits(key)))?.name ?? capitalize(key);
}

export type Side = 'attack' | 'defense' | '';

const ATTACK_WORDS = new Set(['attack', 'attacking', 'attacker', 'attackers']);
const DEFENSE_WORDS = new Set(['defense', 'defending', 'defence', 'defender', 'defenders']);

/** Only English words: the Turkish side names never reach this page. */
export function normalizeSide(text: string | null | undefined): Side {
  const key = lower((text ?? '').trim());
  if (ATTACK_WORDS.has(key)) return 'attack';
  if (DEFENSE_WORDS.has(key)) return 'defense';
  return '';
}

/** "/agents/<id>/displayicon.png" on the image service; empty for an unknown agent. */
export function agentIconUrl(agent: string | null | undefined): string {
  const entry = agentByName.get(lower(normalizeAgent(agent)));
  return entry ? assetUrl(`/agents/${entry.id}/displayicon.png`) : '';
}

export function agentPortraitUrl(agent: string | null | undefined): string {
  const entry = agentByName.get(lower(normalizeAgent(agent)));
  return entry ? assetUrl(`/agents/${entry.id}/fullportrait.png`) : '';
}

export function weaponIconUrl(weaponId: string): string {
  return /^[0-9a-f-]{36}$/i.test(weaponId) ? assetUrl(`/weapons/${weaponId}/displayicon.png`) : '';
}

/** Empty for a map that is not in the table: it has no picture. */
export function mapSplashUrl(map: string | null | undefined): string {
  const entry = mapByName.get(lower(normalizeMap(map)));
  return entry ? assetUrl(`/maps/${entry.id}/splash.png`) : '';
}

const LOCATIVE_EXCEPTIONS: Readonly<Record<string, string>> = {
  bind: 'da',
  icebox: 'ta',
  abyss: 'te',
  site: 'ta',
  showers: 'ta',
  hookah: 'da',
  pearl: 'de',
  corrode: 'da',
  fracture: 'da',
  haven: 'da',
};

/** A place name with its Turkish locative suffix: "Split'te", "B Long'da". */
export function withLocative(text: string | null | undefined): string {
  const place = (text ?? '').trim();
  if (!place) return '';
  const words = place.split(/\s+/);
  const last = words[words.length - 1];
  const whole = place.toLowerCase();
  const lastLower = last.toLowerCase();
  const exception = LOCATIVE_EXCEPTIONS[whole] ?? LOCATIVE_EXCEPTIONS[lastLower];
  if (exception) return `${place}'${exception}`;
  let back = false;
  for (let i = lastLower.length - 1; i >= 0; i--) {
    const c = lastLower[i];
    if ('aıou'.includes(c)) {
      back = true;
      break;
    }
    if ('eiöü'.includes(c)) break;
  }
  const hard = 'fstkçşhpx'.includes(lastLower[lastLower.length - 1]);
  return `${place}'${hard ? 't' : 'd'}${back ? 'a' : 'e'}`;
}
