#!/usr/bin/env python3
"""Reads the labelled real game frames with read_frame and checks each field family against its floor.

  real_frames.py --read-frame BIN [--floors floors.json] [--copy-floors copy_floors.json]
                 [--copies NAME,...] [--no-set] [--repo-root DIR] [--jobs N] [--keep-copies DIR]
                 [--show-copy-misses]

The frames come from $ORVEK_REAL_FRAMES (labels.json, frames/, score.py; a relative path is taken from the
repository's root, so ORVEK_REAL_FRAMES=../shared/hud-real names the set beside the clone). Without the variable the check
is skipped (exit 77); with it set, a missing or broken set fails. The comparison of one field is the
set's own (score.py's checks), so this reports the same figures as the set's scorer; here the frames
are read in parallel and every family is held to its floor in floors.json.

The readers must read the game at the sizes players run it, not only at the sizes of the set: with
--copies the set is also read rescaled to other widths (the height follows the frame's own shape, so a
16:10 frame becomes 1280x800 where a 16:9 one becomes 1280x720) and recompressed as JPEG. The copies are
made here from the PNGs with Pillow's Lanczos filter, a batch at a time in a temporary folder that is
removed as soon as the batch is read; each copy has its floors in copy_floors.json. On the set and on
every copy a false death signal (health 0 or spectating on a frame of a live player) fails the check:
it starts a death.
"""
import argparse, concurrent.futures, importlib.util, json, os, resource, shutil, statistics, subprocess, sys, tempfile, time

SKIP = 77
BATCH = 4  # frames a read_frame process: one engine start is paid per batch, and batches spread over the cores

# name: (width of the copy, JPEG quality); a width of None keeps the frame's size.
COPIES = {
    '1280x720': (1280, None),
    '1600x900': (1600, None),
    '2560x1440': (2560, None),
    '3840x2160': (3840, None),
    'jpeg70': (None, 70),
}


def load_scorer(root):
    spec = importlib.util.spec_from_file_location('hud_real_score', os.path.join(root, 'score.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def is_false_death(label, answer):
    """The set's scorer's rule: health 0 or spectating read on a frame labelled alive in the round."""
    fields = label['fields']
    if label.get('kind') not in ('in_round', 'buy_phase') or fields.get('spectating'):
        return False
    if int(fields.get('hp', 0) or 0) <= 0:
        return False
    return answer.get('hp') == 0 or answer.get('spectating') is True


def run_read_frame(binary, paths):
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


def make_copy(source, target, width, quality):
    from PIL import Image  # only the copies need it
    with Image.open(source) as image:
        image = image.convert('RGB')
        if width is not None and width != image.width:
            height = max(1, round(image.height * width / image.width))
            image = image.resize((width, height), Image.LANCZOS)
        if quality is None:
            image.save(target, compress_level=1)
        else:
            image.save(target, quality=quality)


def read_copy_batch(binary, copy, sources, folder, keep):
    """Makes one copy of a few frames, reads them and removes them again; answers keyed by source path."""
    width, quality = COPIES[copy]
    os.makedirs(folder, exist_ok=True)
    targets = []
    for source in sources:
        # frames/SOURCE/NAME: the source's folder and the name tell the frames apart.
        stem = '_'.join((os.path.basename(os.path.dirname(source)), os.path.basename(source))).replace('.', '_')
        target = os.path.abspath(os.path.join(folder, stem + ('.jpg' if quality else '.png')))
        make_copy(source, target, width, quality)
        targets.append(target)
    try:
        answers = run_read_frame(binary, targets)
    finally:
        if not keep:
            for target in targets:
                os.remove(target)
    return {source: answers[target] for source, target in zip(sources, targets) if target in answers}


def tally_answers(scorer, todo, paths, answers):
    """Per family [right, wrong, none], the wrong answers, the false death signals and the ms per frame."""
    tally, wrong, misses, deaths, ms = {}, [], [], [], []
    for label, path in zip(todo, paths):
        answer = answers.get(path, {})
        if isinstance(answer.get('ms'), (int, float)):
            ms.append(answer['ms'])
        for family, ok, want, got in scorer.checks(label['fields'], answer):
            counts = tally.setdefault(family, [0, 0, 0])
            if ok:
                counts[0] += 1
                continue
            line = f"{label['file']}: {family} {want!r} got {got!r}"
            misses.append(line)
            if got is None or got is False or got in ('', 'none'):
                counts[2] += 1
            else:
                counts[1] += 1
                wrong.append(line)
        if is_false_death(label, answer):
            deaths.append(label['file'])
    return tally, wrong, misses, deaths, ms


def report(name, tally, wrong, deaths, ms, floors, answered, expected):
    """Prints the table of one set or copy; returns what failed."""
    failed = []
    print(f'== {name}')
    print(f'{"family":<12}{"right":>7}{"wrong":>7}{"none":>7}{"total":>7}{"share":>8}{"floor":>8}')
    family_floors = floors.get('families', {})
    for family in sorted(set(tally) | set(family_floors)):
        right, bad, none = tally.get(family, (0, 0, 0))
        total = right + bad + none
        share = 100.0 * right / total if total else 0.0
        floor = family_floors.get(family)
        mark = ''
        if floor is not None and share < floor:
            mark = '  UNDER FLOOR'
            failed.append(f'{name} {family}')
        print(f'{family:<12}{right:>7}{bad:>7}{none:>7}{total:>7}{share:>7.1f}%'
              f'{"" if floor is None else f"{floor:>7.1f}%"}{mark}')
    right = sum(c[0] for c in tally.values())
    bad = sum(c[1] for c in tally.values())
    total = sum(sum(c) for c in tally.values())
    share = 100.0 * right / max(total, 1)
    overall = floors.get('all')
    print(f'{"all":<12}{right:>7}{bad:>7}{total - right - bad:>7}{total:>7}{share:>7.1f}%'
          f'{"" if overall is None else f"{overall:>7.1f}%"}')
    if overall is not None and share < overall:
        failed.append(f'{name} all')
    for line in wrong:
        print('wrong', line)
    if deaths:
        print(f'false death signals {len(deaths)}: {deaths}')
        failed.append(f'{name} false death signals')
    print(f'{answered}/{expected} frames answered; median {statistics.median(ms) if ms else 0:.0f} ms per frame')
    if answered < expected:
        failed.append(f'{name} frames unanswered')
    return failed


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--read-frame', required=True)
    ap.add_argument('--floors')
    ap.add_argument('--copy-floors')
    ap.add_argument('--copies', default='', help='comma-separated names of ' + ', '.join(COPIES) + ', or all')
    ap.add_argument('--no-set', action='store_true', help='read only the copies')
    ap.add_argument('--keep-copies', help='a folder to leave the copies in, for looking at what was misread')
    ap.add_argument('--show-copy-misses', action='store_true', help="also list the copies' unread fields")
    ap.add_argument('--repo-root', default=os.getcwd())
    ap.add_argument('--jobs', type=int, default=int(os.environ.get('ORVEK_REAL_JOBS', '0')) or os.cpu_count() or 2)
    a = ap.parse_args()
    copies = list(COPIES) if a.copies == 'all' else [c for c in a.copies.split(',') if c]
    unknown = [c for c in copies if c not in COPIES]
    if unknown:
        print(f'real frames: no such copy: {", ".join(unknown)}')
        return 2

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
    if copies:
        try:
            import PIL  # noqa: F401
        except ImportError:
            print(f'real frames: {sys.executable} has no Pillow to make the rescaled copies (python3-pil)')
            return 1
    scorer = load_scorer(root)
    with open(labels_path) as f:
        todo = [l for l in json.load(f) if l.get('kind') != 'template']
    floors = {}
    if a.floors:
        with open(a.floors) as f:
            floors = json.load(f)
    copy_floors = {}
    if a.copy_floors:
        with open(a.copy_floors) as f:
            copy_floors = json.load(f)
    frames = os.path.join(root, 'frames')
    paths = [os.path.abspath(os.path.join(frames, l['file'] + ('.full.png' if l.get('crop') else ''))) for l in todo]
    missing = [p for p in paths if not os.path.isfile(p)]
    if missing:
        print(f'real frames: {len(missing)} labelled frames are missing, first {missing[0]}')
        return 1

    scratch = a.keep_copies or tempfile.mkdtemp(prefix='orvek-real-')
    started, cpu_started = time.monotonic(), cpu_seconds()
    try:
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            # The copies' batches go first: they are most of the work, and the set's own batches fill the gaps.
            for copy in copies:
                folder = os.path.join(scratch, copy)
                for i in range(0, len(paths), BATCH):
                    jobs.append((copy, pool.submit(read_copy_batch, a.read_frame, copy, paths[i:i + BATCH], folder,
                                                   bool(a.keep_copies))))
            if not a.no_set:
                for i in range(0, len(paths), BATCH):
                    jobs.append((None, pool.submit(run_read_frame, a.read_frame, paths[i:i + BATCH])))
            answers = {}
            for copy, job in jobs:
                answers.setdefault(copy, {}).update(job.result())
    finally:
        if not a.keep_copies:
            shutil.rmtree(scratch, ignore_errors=True)
    wall, cpu = time.monotonic() - started, cpu_seconds() - cpu_started

    failed = []
    for copy in ([] if a.no_set else [None]) + copies:
        got = answers.get(copy, {})
        tally, wrong, misses, deaths, ms = tally_answers(scorer, todo, paths, got)
        if copy is None or a.show_copy_misses:
            for line in misses:
                print('miss' if copy is None else f'miss {copy}', line)
        failed += report(copy or 'set', tally, wrong, deaths, ms, floors if copy is None else copy_floors.get(copy, {}),
                         len(got), len(todo))
    print(f'read {len(todo)} frames {len(copies) + (0 if a.no_set else 1)} times in {wall:.0f} s, '
          f'{cpu:.0f} CPU-s in read_frame')
    if failed:
        print('real frames: failed: ' + ', '.join(failed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
