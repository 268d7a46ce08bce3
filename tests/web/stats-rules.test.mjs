// The ranking's order and rows, the statistics' texts and the CSV export, without a page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  bucketLabels, csvFileName, csvText, dailySeries, rankEntries, rankingView, selectedTab, statsCsv, withAlpha,
  minutesText,
} from '../../web/js/courses/stats-rules.js';

const user = (name, totalScore, lastScoredAt, extra = {}) => ({ name, totalScore, lastScoredAt, ...extra });
const order = (users, tab = 'overall') => rankEntries(users, tab).map((r) => `${r.place}:${r.entry.name}:${r.score}`);

test('the ranking sorts by points, then by the earlier score time; one who never scored comes after', () => {
  const users = [
    user('late', 50, '2026-03-02T00:00:00Z'),
    user('never', 50, undefined),
    user('top', 90, '2026-05-01T00:00:00Z'),
    user('early', 50, '2026-03-01T00:00:00Z'),
    user('zero', 0, undefined),
  ];
  assert.deepEqual(order(users), ['1:top:90', '2:early:50', '3:late:50', '4:never:50', '5:zero:0']);
});

test('a course tab ranks by that course, a learner without a score there with 0 points', () => {
  const users = [
    user('a', 300, '2026-01-01', { courseScores: { py: 10 } }),
    user('b', 100, '2026-01-02', { courseScores: { py: 80, data: 20 } }),
    user('c', 200, '2026-01-03', { courseScores: {} }),
    user('d', 200, '2026-01-04'),
  ];
  assert.deepEqual(order(users, 'py'), ['1:b:80', '2:a:10', '3:c:0', '4:d:0']);
  assert.deepEqual(order(users, 'data'), ['1:b:20', '2:a:0', '3:c:0', '4:d:0']);
  // A score that is not a number counts as none.
  assert.deepEqual(order([user('x', 'lots', null), user('y', 1, null)]), ['1:y:1', '2:x:0']);
});

test('of 150 learners the first 100 are shown, and the own entry beyond them after a separator', () => {
  const crowd = (mePlace) => Array.from({ length: 150 }, (_, i) => user(`u${i + 1}`, 1000 - i, '2026-01-01', { isMe: i + 1 === mePlace }));
  const far = rankingView(crowd(120), 'overall');
  assert.equal(far.rows.length, 100);
  assert.deepEqual([far.rows[0].place, far.rows.at(-1).place], [1, 100]);
  assert.deepEqual([far.tail.place, far.tail.entry.name, far.me === far.tail], [120, 'u120', true]);

  const near = rankingView(crowd(80), 'overall');
  assert.equal(near.rows.length, 100);
  assert.equal(near.tail, null);
  assert.equal(near.me.place, 80);
  assert.ok(near.rows.includes(near.me));
});

test('a stored tab of a course that is gone selects the overall tab', () => {
  const courses = [{ id: 'py', title: 'Python' }, { id: '7', title: 'seven' }];
  const cases = [['py', 'py'], ['gone', 'overall'], [null, 'overall'], ['overall', 'overall'], ['7', '7']];
  for (const [stored, want] of cases) assert.equal(selectedTab(courses, stored), want, String(stored));
  // Ids are compared as text, exactly: a numeric course id never matches its text.
  assert.equal(selectedTab([{ id: 7 }], '7'), 'overall');
});

test('the learner total reads in hours and minutes, or as not counted', () => {
  const cases = [[125, '2時間5分'], [45, '45分'], [119.7, '2時間0分'], [60, '1時間0分'], [0, '未集計'], [undefined, '未集計'], [0.4, '未集計']];
  for (const [m, want] of cases) assert.equal(minutesText(m), want, String(m));
});

test('buckets of whole hours are labelled in hours, others keep their own label', () => {
  const hourly = [
    { label: 'a', minMinutes: 0, maxMinutes: 60 },
    { label: 'b', minMinutes: 60, maxMinutes: 120 },
    { label: 'c', minMinutes: 120, maxMinutes: null },
  ];
  assert.deepEqual(bucketLabels(hourly, 60), ['0-1h', '1-2h', '2h+']);
  assert.deepEqual(bucketLabels([{ minMinutes: 0, maxMinutes: 120 }, { minMinutes: 120 }], 120), ['0-2h', '2h+']);
  assert.deepEqual(bucketLabels(hourly, 30), ['a', 'b', 'c']);
  assert.deepEqual(bucketLabels(hourly, undefined), ['a', 'b', 'c']);
});

test('daily points are labelled by month and day, with the minutes rounded', () => {
  assert.deepEqual(dailySeries([{ date: '2026-01-05', workTime: 89 }, { date: '2026-12-31', workTime: 'x' }, { date: '2026-02-01', workTime: 150 }]), {
    labels: ['01-05', '12-31', '02-01'],
    minutes: [1, 0, 3],
  });
});

test('the CSV is the mark, the header and one line per day, with no line feed at the end', () => {
  const text = statsCsv([
    { date: '2026-01-04', workTime: 89, keystrokes: 1200, runs: 3, saves: 2, errors: 1 },
    { date: '2026-01-05', workTime: 3600, keystrokes: 0, runs: 0, saves: 0, errors: 0 },
  ]);
  assert.equal(text, '\uFEFF日付,作業時間(秒),作業時間(分),打鍵数,実行回数,保存回数,エラー回数\n2026-01-04,89,1,1200,3,2,1\n2026-01-05,3600,60,0,0,0,0');
  assert.deepEqual([...Buffer.from(text, 'utf8').subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(statsCsv([]), '\uFEFF日付,作業時間(秒),作業時間(分),打鍵数,実行回数,保存回数,エラー回数');
});

test('a date that would break a column or run as a formula is quoted or defused; missing numbers are 0', () => {
  const lines = statsCsv([
    { date: '2026-01-04,x', workTime: 60 },
    { date: '=1+1', workTime: 60 },
    { date: 'say "hi"\nthere' },
    { date: '-2', workTime: Infinity, keystrokes: null, runs: '4', saves: NaN },
  ]).split('\n').slice(1);
  assert.deepEqual(lines.slice(0, 2), ['"2026-01-04,x",60,1,0,0,0,0', "'=1+1,60,1,0,0,0,0"]);
  // The quoted line feed belongs to the third row's field.
  assert.equal(`${lines[2]}\n${lines[3]}`, '"say ""hi""\nthere",0,0,0,0,0,0');
  assert.equal(lines[4], "'-2,0,0,0,4,0,0");
  const cases = [['@SUM(A1)', "'@SUM(A1)"], ['\tx', "'\tx"], ['\rx', '"\'\rx"'], ['+1', "'+1"], [undefined, ''], ['2026-01-01', '2026-01-01']];
  for (const [value, want] of cases) assert.equal(csvText(value), want, JSON.stringify(value));
});

test('the export is named after the day in UTC', () => {
  // 08:00 on 2026-01-05 in Japan is still the 4th in UTC.
  assert.equal(csvFileName(new Date('2026-01-04T23:00:00Z')), 'vermole-stats-2026-01-04.csv');
  assert.equal(csvFileName(new Date('2026-01-05T00:00:00Z')), 'vermole-stats-2026-01-05.csv');
});

test('a theme colour takes an alpha only when it is a hex colour', () => {
  assert.equal(withAlpha('#d4956a', '33'), '#d4956a33');
  assert.equal(withAlpha(' #abc ', '40'), '#aabbcc40');
  assert.equal(withAlpha('rgb(1, 2, 3)', '33'), 'rgb(1, 2, 3)');
});
