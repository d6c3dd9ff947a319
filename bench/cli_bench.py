#!/usr/bin/python3
"""Times the reading commands of orvanta as whole processes, from exec to exit,
beside notmuch doing the same on a maildir of the same messages, in one run.

    bench/cli_bench.py --orvanta build-bench/cli/orvanta --corpus-tool build-bench/bench/bench_cli_corpus
        [--store-corpus DIR]

The corpus (a data directory and a maildir, see cli_corpus.cpp) is written to
--corpus once and reused by later runs; notmuch indexes the maildir then. With
--store-corpus, the corpus is instead a copy of that data directory (bench_store's,
ORVANTA_BENCH_CORPUS) and a maildir written from its messages. Each command runs
--runs times, the two programs alternating, after two warm-up runs, every process
pinned to the CPUs of --cpus. See bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

def commands(maildir):
    """(label, orvanta arguments, notmuch query) of each command; the Inbox of
    every account is the maildir folder <account>/INBOX."""
    inboxes = " or ".join(f"folder:{account}/INBOX" for account in sorted(os.listdir(maildir))
                          if os.path.isdir(os.path.join(maildir, account, "INBOX")))
    return [
        ("list --limit 20", ["list", "--limit", "20"], inboxes),
        ("list --unread --limit 20", ["list", "--unread", "--limit", "20"],
         f"({inboxes}) and tag:unread"),
        ('search "roadmap"', ["search", "roadmap"], "roadmap"),
        ('search "财务报"', ["search", "财务报"], "财务报"),
        ('search "from:user42@example7.com"', ["search", "from:user42@example7.com"],
         "from:user42@example7.com"),
    ]


def notmuch_env(corpus):
    env = dict(os.environ)
    env["NOTMUCH_CONFIG"] = os.path.join(corpus, "notmuch-config")
    # Xapian indexes and queries Chinese, Japanese and Korean text as n-grams only
    # with this set, both when indexing and when searching.
    env["XAPIAN_CJK_NGRAM"] = "1"
    return env


def prepare(args):
    corpus = args.corpus
    data = os.path.join(corpus, "data")
    maildir = os.path.join(corpus, "maildir")
    if not os.path.exists(os.path.join(corpus, "ready")):
        shutil.rmtree(corpus, ignore_errors=True)
        os.makedirs(corpus)
        if args.store_corpus:
            subprocess.run([args.corpus_tool, "--from-store", args.store_corpus, data, maildir],
                           check=True)
        else:
            subprocess.run([args.corpus_tool, data, maildir, str(args.count)], check=True)
        with open(os.path.join(corpus, "notmuch-config"), "w") as f:
            f.write(f"[database]\npath={maildir}\n[user]\nname=Me\n"
                    "primary_email=me@work.example.org\n[new]\ntags=\nignore=\n"
                    "[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=true\n")
        started = time.monotonic()
        subprocess.run(["notmuch", "new", "--quiet"], env=notmuch_env(corpus), check=True)
        print(f"notmuch new: {time.monotonic() - started:.0f} s", file=sys.stderr)
        open(os.path.join(corpus, "ready"), "w").close()
    return data, maildir


def timed(argv, env):
    """Wall milliseconds from exec to exit, and the CPU milliseconds of the child."""
    started = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - started) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvanta", required=True)
    parser.add_argument("--corpus-tool", required=True)
    parser.add_argument("--corpus", help="where the corpus is kept (default /tmp/orvanta-cli-bench,"
                        " with --store-corpus /tmp/orvanta-cli-bench-store)")
    parser.add_argument("--count", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--store-corpus", help="bench_store's data directory (ORVANTA_BENCH_CORPUS)"
                        " to copy instead of generating the corpus")
    parser.add_argument("--cpus", default="2,3", help="the CPUs every timed process runs on")
    args = parser.parse_args()
    if not args.corpus:
        args.corpus = "/tmp/orvanta-cli-bench" + ("-store" if args.store_corpus else "")
    data, maildir = prepare(args)
    # Children inherit the affinity: both programs run on the same two cores.
    os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    notmuch = shutil.which("notmuch")
    orvanta_env = dict(os.environ)
    orvanta_env["ORVANTA_DATA_DIR"] = data
    nm_env = notmuch_env(args.corpus)

    print(f"load average before: {os.getloadavg()[0]:.1f}, CPUs {args.cpus}", file=sys.stderr)
    rows = []
    for label, orvanta_args, query in commands(maildir):
        ours = [os.path.abspath(args.orvanta)] + orvanta_args
        theirs = [notmuch, "search", "--format=json", "--limit=20", query]
        samples = {"orvanta": [], "notmuch": []}
        for run in range(args.runs + 2):
            for name, argv, env in (("orvanta", ours, orvanta_env), ("notmuch", theirs, nm_env)):
                sample = timed(argv, env)
                if run >= 2:
                    samples[name].append(sample)
        row = [label]
        for name in ("orvanta", "notmuch"):
            walls = [w for w, _ in samples[name]]
            cpus = [c for _, c in samples[name]]
            row += [statistics.median(walls), p95(walls), statistics.median(cpus)]
        rows.append(row)
    print(f"load average after: {os.getloadavg()[0]:.1f}", file=sys.stderr)

    print("| command | orvanta median | orvanta p95 | orvanta CPU | "
          "notmuch median | notmuch p95 | notmuch CPU |")
    print("|---|---|---|---|---|---|---|")
    for label, *figures in rows:
        print(f"| `{label}` | " + " | ".join(f"{f:.0f} ms" for f in figures) + " |")


if __name__ == "__main__":
    main()
