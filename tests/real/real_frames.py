#!/usr/bin/env python3
"""Reads the labelled real game frames with read_frame and checks each field family against its floor.

  real_frames.py --read-frame BIN --floors floors.json [--repo-root DIR] [--jobs N]

The frames come from $ORVEK_REAL_FRAMES (labels.json, frames/, score.py; a relative path is taken from the
repository's root, so ORVEK_REAL_FRAMES=../shared/hud-real names the set beside the clone). Without the variable the check
is skipped (exit 77); with it set, a missing or broken set fails. The comparison of one field is the
set's own (score.py's checks), so this reports the same figures as the set's scorer; here the frames
are read in parallel and every family is held to its floor in floors.json.
"""
import argparse, concurrent.futures, importlib.util, json, os, statistics, subprocess, sys

SKIP = 77


def load_scorer(root):
    spec = importlib.util.spec_from_file_location('hud_real_score', os.path.join(root, 'score.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_batch(binary, paths):
    run = subprocess.run([binary] + paths, capture_output=True, text=True, timeout=1800,
                         env=dict(os.environ, OMP_THREAD_LIMIT='1'))
    answers = {}
    for line in run.stdout.splitlines():
        try:
            answer = json.loads(line)
        except ValueError:
            continue
        answers[os.path.abspath(answer.get('file', ''))] = answer
    return answers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--read-frame', required=True)
    ap.add_argument('--floors', required=True)
    ap.add_argument('--repo-root', default=os.getcwd())
    ap.add_argument('--jobs', type=int, default=int(os.environ.get('ORVEK_REAL_JOBS', '0')) or os.cpu_count() or 2)
    a = ap.parse_args()

    root = os.environ.get('ORVEK_REAL_FRAMES', '')
    if not root:
        print('real frames: skipped: ORVEK_REAL_FRAMES is not set (point it at the labelled set, '
              'e.g. ORVEK_REAL_FRAMES=../shared/hud-real; .ci/run sets it)')
        return SKIP
    root = os.path.join(a.repo_root, root)
    labels_path = os.path.join(root, 'labels.json')
    if not os.path.isfile(labels_path) or not os.path.isfile(os.path.join(root, 'score.py')):
        print(f'real frames: ORVEK_REAL_FRAMES={root} holds no labelled set (labels.json and score.py)')
        return 1
    scorer = load_scorer(root)
    with open(labels_path) as f:
        todo = [l for l in json.load(f) if l.get('kind') != 'template']
    with open(a.floors) as f:
        floors = json.load(f)
    frames = os.path.join(root, 'frames')
    paths = [os.path.abspath(os.path.join(frames, l['file'] + ('.full.png' if l.get('crop') else ''))) for l in todo]
    missing = [p for p in paths if not os.path.isfile(p)]
    if missing:
        print(f'real frames: {len(missing)} labelled frames are missing, first {missing[0]}')
        return 1

    # A few frames to a process: one engine start is paid per batch, and batches spread over the cores.
    batches = [paths[i:i + 3] for i in range(0, len(paths), 3)]
    answers = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for part in pool.map(lambda batch: read_batch(a.read_frame, batch), batches):
            answers.update(part)

    tally, ms, misses = {}, [], []
    for label, path in zip(todo, paths):
        answer = answers.get(path, {})
        if isinstance(answer.get('ms'), (int, float)):
            ms.append(answer['ms'])
        for family, ok, want, got in scorer.checks(label['fields'], answer):
            right, total = tally.get(family, (0, 0))
            tally[family] = (right + bool(ok), total + 1)
            if not ok:
                misses.append(f"{label['file']}: {family} {want!r} got {got!r}")

    for line in misses:
        print('miss', line)
    failed = []
    print(f'{"family":<12}{"right":>7}{"total":>7}{"share":>8}{"floor":>8}')
    family_floors = floors.get('families', {})
    for family in sorted(set(tally) | set(family_floors)):
        right, total = tally.get(family, (0, 0))
        share = 100.0 * right / total if total else 0.0
        floor = family_floors.get(family)
        mark = ''
        if floor is not None and share < floor:
            mark = '  UNDER FLOOR'
            failed.append(family)
        print(f'{family:<12}{right:>7}{total:>7}{share:>7.1f}%{"" if floor is None else f"{floor:>7.1f}%"}{mark}')
    right = sum(r for r, _ in tally.values())
    total = sum(n for _, n in tally.values())
    share = 100.0 * right / max(total, 1)
    overall = floors.get('all')
    print(f'{"all":<12}{right:>7}{total:>7}{share:>7.1f}%{"" if overall is None else f"{overall:>7.1f}%"}')
    if overall is not None and share < overall:
        failed.append('all')
    print(f'{len(answers)}/{len(todo)} frames answered; median {statistics.median(ms) if ms else 0:.0f} ms per frame')
    if len(answers) < len(todo):
        print('real frames: read_frame gave no answer for some frames')
        return 1
    if failed:
        print('real frames: under the floor: ' + ', '.join(failed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
