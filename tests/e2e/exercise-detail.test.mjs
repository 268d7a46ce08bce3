// The exercise detail in the real executable, opened as a learner opens it (exercises panel,
// course, chapter, exercise) with an exercise whose Markdown tries every way to run script,
// style the app or navigate it: none of it lives, a web link opens once in the built-in
// browser and its history, other links leave the app where it is, hints come one by one, and
// the template copy puts the code on the X clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { serveFixtures } from './fixture-server.mjs';
import { waitFor, withApp } from './harness.mjs';

const TEMPLATE = 'total = 0\nfor n in range(1, 4):\n    total += n\nprint(total)\n';

function hostileExercise(pageUrl) {
  return {
    id: 'ex-hostile',
    title: '危ない説明',
    description: [
      '足し算をしましょう。`a<b & c` を表示します。',
      '',
      '<script>window.__exerciseScript = 1</script>',
      '',
      '<img src="missing.png" onerror="window.__exerciseImage = 1">',
      '',
      '<form action="/elsewhere.html"><input name="q"><button id="ex-form-button">送信</button></form>',
      '',
      '<style>body { display: none } #exercise-detail-desc { outline: 7px solid rgb(1, 2, 3) }</style>',
      '',
      `[ウェブの資料](${pageUrl}) と [別のページ](elsewhere.html)`,
    ].join('\n'),
    expectedOutput: '```\n6\n```',
    hints: ['`range` を使います。[こちら](hint-page.html)', '合計は `total` に入れます'],
    templateCode: TEMPLATE,
    language: 'python',
    difficulty: 'medium',
    status: 'not_started',
    score: null,
    bestScore: null,
    bestCode: null,
    published: true,
    previewLocked: false,
  };
}

const COURSE = {
  id: 'c-safe', title: '安全コース', description: '', icon: 'book',
  chapters: [{ title: '第1章', description: '', sections: [{ title: '1-1 合計', exercises: ['ex-hostile'] }] }],
};

const tabKeys = (app, pane) => app.script(`return [...document.querySelectorAll('.tabs-container[data-pane="${pane}"] .tab')].map((t) => t.dataset.path)`);
const history = (app) => app.script("return JSON.parse(localStorage.getItem('vermole-browser-history') || '[]').map((e) => e.url)");
const visible = (app, css) => app.script(`const e = document.querySelector(arguments[0]); return Boolean(e && e.offsetParent !== null && !e.closest('.hidden'))`, css);

async function openHostileExercise(app) {
  await app.find(".activity-btn[data-panel='exercises']").click();
  await waitFor(() => visible(app, '#courses-list .course-card'), { what: 'the course list' });
  await app.find('#btn-refresh-exercises').click();
  await waitFor(() => app.script(`return [...document.querySelectorAll('#courses-list .course-card .course-name')].map((n) => n.textContent).join('|') === '安全コース'`),
    { what: 'the served course' });
  await app.find('#courses-list .course-card').click();
  await waitFor(() => visible(app, '#course-view .chapter-header'), { what: 'the course view' });
  if (!(await visible(app, '.exercise-item[data-id="ex-hostile"]'))) await app.find('#course-view .chapter-header').click();
  await waitFor(() => visible(app, '.exercise-item[data-id="ex-hostile"]'), { what: 'the exercise item' });
  await app.find('.exercise-item[data-id="ex-hostile"]').click();
  await waitFor(() => app.script("return document.querySelectorAll('#exercise-detail-desc a').length === 2"), { what: 'the detail with its links' });
}

test('an exercise with hostile Markdown shows safely, and its links open only where they should', async (t) => {
  const pages = await serveFixtures();
  t.after(() => pages.close());
  const pageUrl = `${pages.origin}/browse-a.html`;
  await withApp(t, { backend: true, signedIn: true }, async (app) => {
    app.backend.exercises({ exercises: [hostileExercise(pageUrl)], courses: [COURSE] });
    await app.script('window.__sameDocument = "kept"');
    const startAddress = await app.script('return location.href');

    // 1. Open it: no script ran, no style applied, no form or style element is in the page.
    await openHostileExercise(app);
    const shown = await app.script(`
      const desc = document.getElementById('exercise-detail-desc');
      return {
        script: window.__exerciseScript ?? null,
        image: window.__exerciseImage ?? null,
        bodyDisplay: getComputedStyle(document.body).display,
        outline: getComputedStyle(desc).outlineWidth,
        live: desc.querySelectorAll('script, style, form, input, button, [style], [onerror]').length,
        inline: [...desc.querySelectorAll('code.ex-inline-code')].map((c) => [c.textContent, c.children.length]),
        title: document.getElementById('exercise-detail-title').textContent,
        crumbs: [...document.querySelectorAll('#exercise-breadcrumb > *')].map((c) => c.textContent),
        badges: [...document.querySelectorAll('#exercise-detail-badges > *')].map((b) => b.className),
        expected: document.getElementById('exercise-detail-expected').textContent.trim(),
      };`);
    // The image's error would have had time to fire once the page has loaded it.
    await waitFor(() => app.script("return [...document.querySelectorAll('#exercise-detail-desc img')].every((i) => i.complete)"),
      { what: 'the image to load or fail' });
    assert.equal(await app.script('return window.__exerciseImage ?? null'), null);
    const { bodyDisplay, outline, ...rest } = shown;
    assert.notEqual(bodyDisplay, 'none');
    assert.notEqual(outline, '7px');
    assert.deepEqual(rest, {
      script: null,
      image: null,
      live: 0,
      inline: [['a<b & c', 0]],
      title: '危ない説明',
      crumbs: ['安全コース', '>', '第1章', '>', '1-1 合計'],
      badges: ['detail-status-badge not-started', 'detail-difficulty-badge medium'],
      expected: '6',
    });

    // 2. The web link: one browser tab in the left pane and one history entry, nothing handed
    // to the desktop's browser.
    await app.find('#exercise-detail-desc a[href^="http"]').click();
    await waitFor(async () => (await tabKeys(app, 1)).includes(`browser:${pageUrl}`), { what: 'the browser tab' });
    assert.deepEqual((await tabKeys(app, 1)).filter((k) => k.startsWith('browser:')), [`browser:${pageUrl}`]);
    assert.deepEqual(await history(app), [pageUrl]);
    assert.deepEqual(app.openedUrls(), []);

    // 3. The relative link and the hint's link leave the app on its page with its tabs.
    const tabsBefore = await tabKeys(app, 1);
    await app.find('#exercise-detail-desc a[href="elsewhere.html"]').click();
    await app.find('#btn-show-hints').click();
    await waitFor(() => visible(app, '#exercise-hints-content a[href="hint-page.html"]'), { what: 'the first hint' });
    await app.find('#exercise-hints-content a[href="hint-page.html"]').click();
    assert.equal(await app.script('return location.href'), startAddress);
    assert.equal(await app.script('return window.__sameDocument ?? null'), 'kept');
    assert.deepEqual(await tabKeys(app, 1), tabsBefore);
    assert.deepEqual(app.openedUrls(), []);
    assert.deepEqual(pages.requests.filter((r) => /elsewhere|hint-page/.test(r)), []);

    // 4. Hints one by one, then folded away; the template copy puts the code on the clipboard.
    const hintState = () => app.script(`
      const c = document.getElementById('exercise-hints-content');
      return { button: document.getElementById('btn-show-hints').textContent, open: !c.classList.contains('hidden'),
        shown: [...c.querySelectorAll('.hint-item')].filter((i) => !i.classList.contains('hidden')).map((i) => i.textContent) };`);
    assert.deepEqual(await hintState(), { button: 'Hint 2 を見る', open: true, shown: ['Hint 1. range を使います。こちら'] });
    await app.find('#btn-show-hints').click();
    assert.deepEqual(await hintState(), {
      button: 'ヒントを隠す', open: true, shown: ['Hint 1. range を使います。こちら', 'Hint 2. 合計は total に入れます'],
    });
    await app.find('#btn-show-hints').click();
    assert.deepEqual(await hintState(), { button: 'Hint 1 を見る', open: false, shown: ['Hint 1. range を使います。こちら'] });

    await app.find('#btn-copy-template').click();
    const copied = await waitFor(() => {
      try {
        const text = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 });
        return text === TEMPLATE ? text : false;
      } catch {
        return false; // nothing on the clipboard yet
      }
    }, { what: 'the template on the X clipboard' });
    assert.equal(copied, TEMPLATE);

    // Nothing above navigated the page away.
    assert.equal(await app.script('return window.__sameDocument ?? null'), 'kept');
  });
});
