// The ranking's and the learning statistics' arithmetic and texts, without the page: ranking
// order and places, the rows shown, minute texts, bucket labels, chart labels, the CSV export
// and its file name.

export const OVERALL = 'overall';
export const RANKING_LIMIT = 100;
export const CSV_HEADER = '日付,作業時間(秒),作業時間(分),打鍵数,実行回数,保存回数,エラー回数';
export const CSV_BOM = '\uFEFF';

/** A number from the backend, or 0 when it is missing or not a finite number. */
export function num(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** The tab to select: the stored one when it is still offered, else the overall tab. */
export function selectedTab(courses, stored) {
  if (stored === OVERALL) return OVERALL;
  const ids = (Array.isArray(courses) ? courses : []).map((c) => c?.id);
  return typeof stored === 'string' && ids.includes(stored) ? stored : OVERALL;
}

/** An entry's points on a tab: the total overall, else that course's score (0 when missing). */
export function scoreFor(entry, tab) {
  if (tab === OVERALL) return num(entry?.totalScore);
  const scores = entry?.courseScores;
  return scores && typeof scores === 'object' && Object.hasOwn(scores, tab) ? num(scores[tab]) : 0;
}

// A learner who never scored sorts after every timestamp.
const scoredAt = (entry) => (typeof entry?.lastScoredAt === 'string' && entry.lastScoredAt !== '' ? entry.lastScoredAt : '9999');

/**
 * The ranking of a tab: [{ entry, score, place }] best first; equal scores by the earlier
 * `lastScoredAt`; places count from 1 and are never shared.
 */
export function rankEntries(users, tab) {
  const list = (Array.isArray(users) ? users : []).filter((u) => u && typeof u === 'object');
  return list
    .map((entry) => ({ entry, score: scoreFor(entry, tab), at: scoredAt(entry) }))
    .sort((a, b) => b.score - a.score || (a.at < b.at ? -1 : a.at > b.at ? 1 : 0))
    .map(({ entry, score }, i) => ({ entry, score, place: i + 1 }));
}

/**
 * What the list shows: the first `limit` rows, and when the learner's own entry (the first
 * with `isMe`) lies beyond them, a separator and that row. `me` is the own row, if any.
 */
export function rankingView(users, tab, limit = RANKING_LIMIT) {
  const ranked = rankEntries(users, tab);
  const me = ranked.find((r) => r.entry.isMe === true) ?? null;
  const rows = ranked.slice(0, limit);
  const tail = me && me.place > limit ? me : null;
  return { rows, tail, me };
}

/** The medal glyph of places 1 to 3, else null. */
export function medalFor(place) {
  return ['emoji_events', 'military_tech', 'workspace_premium'][place - 1] ?? null;
}

/** The learner's total work time: "2時間5分", "45分", or "未集計" when there is none. */
export function minutesText(minutes) {
  const m = Math.round(num(minutes));
  if (m <= 0) return '未集計';
  const h = Math.floor(m / 60);
  return `${h > 0 ? `${h}時間` : ''}${m - 60 * h}分`;
}

/** The labels of the distribution's buckets: in hours when the width is whole hours. */
export function bucketLabels(buckets, bucketMinutes) {
  const width = num(bucketMinutes);
  const hours = width > 0 && width % 60 === 0;
  return (Array.isArray(buckets) ? buckets : []).map((b) => {
    if (!hours) return b?.label == null ? '' : String(b.label);
    const lo = num(b?.minMinutes) / 60;
    if (b?.maxMinutes == null) return `${lo}h+`;
    return `${lo}-${num(b.maxMinutes) / 60}h`;
  });
}

/** The daily chart's title for a range. */
export function dailyTitle(range) {
  if (range === 'all') return '作業時間（全期間）';
  if (range === '7d') return '直近7日の作業時間';
  return '直近30日の作業時間';
}

/** The daily chart's points: MM-DD labels and the minutes of each day. */
export function dailySeries(daily) {
  const rows = Array.isArray(daily) ? daily : [];
  return {
    labels: rows.map((d) => {
      const date = d?.date == null ? '' : String(d.date);
      return /^\d{4}-\d{2}-\d{2}/.test(date) ? date.slice(5, 10) : date;
    }),
    minutes: rows.map((d) => Math.round(num(d?.workTime) / 60)),
  };
}

/** A colour from a theme variable with a two-digit hex alpha, when it is a hex colour. */
export function withAlpha(color, alpha) {
  const c = String(color ?? '').trim();
  if (/^#[0-9a-f]{6}$/i.test(c)) return `${c}${alpha}`;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(c);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}${alpha}`;
  return c;
}

// A field that would begin a formula in a spreadsheet is kept as text.
const FORMULA_START = /^[=+\-@\t\r]/;

/** One CSV field: a formula start defused, and quoted (RFC 4180) when it must be. */
export function csvText(value) {
  let text = value == null ? '' : String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** The export: a byte-order mark, the header and one line per day, no line feed at the end. */
export function statsCsv(daily) {
  const rows = (Array.isArray(daily) ? daily : []).map((d) => {
    const seconds = num(d?.workTime);
    return [
      csvText(d?.date),
      seconds,
      Math.round(seconds / 60),
      num(d?.keystrokes),
      num(d?.runs),
      num(d?.saves),
      num(d?.errors),
    ].join(',');
  });
  return CSV_BOM + [CSV_HEADER, ...rows].join('\n');
}

/** The export's file name, dated by today in UTC. */
export function csvFileName(now) {
  return `vermole-stats-${now.toISOString().slice(0, 10)}.csv`;
}
