#!/usr/bin/env python3
"""Where oldintro-capture's bytes go, for every kind of path a user can name,
and how a run ends when it is stopped: each target kind with the exit code,
the message, what the target holds afterwards and no temporary file left;
the stop signals in the middle of a capture; ffmpeg and the user's standard
input.

Run by CTest with OLDINTRO_CAPTURE and OLDINTRO_SOURCE_DIR set.
"""
import os
import pty
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib as e  # noqa: E402

REFRESHES = 20
TAIL_FRAMES = 7  # a video's frames after the last refresh, while the chip's release rings out
DUMP_BYTES = REFRESHES * e.FRAME_BYTES
IS_ROOT = os.geteuid() == 0


def leftovers(directory):
    """Temporary files of unfinished outputs."""
    return [n for root, _, names in os.walk(directory) for n in names if ".partial-" in n]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data=b"precious\n"):
    with open(path, "wb") as f:
        f.write(data)


def capture(*args, stdout=subprocess.PIPE, env=None, **kwargs):
    return subprocess.run([e.CAPTURE, "--seed", "1", "--refreshes", str(REFRESHES), *args],
                          env=e.environment(**(env or {})), stdout=stdout, stderr=subprocess.PIPE, timeout=120,
                          **kwargs)


def frames_in_video(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", path], capture_output=True, text=True,
                            timeout=60)
    return int(result.stdout.strip() or -1)


class Fifo:
    """A fifo in `directory` with a reader that keeps what it reads."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "pipe")
        os.mkfifo(self.path)
        self.data = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        with open(self.path, "rb") as f:
            self.data = f.read()

    def wait(self):
        self.thread.join(60)
        return self.data


class OutputTargetTest(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir("outputs")
        self.addCleanup(self.work.remove)
        reference = capture("--dump", self.work("reference.raw"), "--wav", self.work("reference.wav"))
        self.assertEqual(reference.returncode, 0, reference.stderr)
        self.reference = read(self.work("reference.raw"))
        self.assertEqual(len(self.reference), DUMP_BYTES)
        self.reference_sound = read(self.work("reference.wav"))

    def full_tmpfs(self, directory):
        """A 256 KiB tmpfs mounted on `directory`, too small for the output,
        holding the file that the output would replace."""
        os.mkdir(directory)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", directory], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", directory])
        write(os.path.join(directory, "out.raw"))
        return os.path.join(directory, "out.raw")

    def test_each_kind_of_target(self):
        # name, makes the case in a directory and gives (arguments, check of
        # what is there afterwards), exit code, words of the message
        def new_file(d):
            target = os.path.join(d, "new.raw")
            return ["--dump", target], lambda out: self.assertEqual(read(target), self.reference)

        def regular_file(d):
            target = os.path.join(d, "old.raw")
            write(target)
            os.chmod(target, 0o640)

            def check(out):
                self.assertEqual(read(target), self.reference)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640, "the file's mode is kept")
            return ["--dump", target], check

        def symlink_to_file(d):
            target, link = os.path.join(d, "real.raw"), os.path.join(d, "link.raw")
            write(target)
            os.symlink("real.raw", link)

            def check(out):
                self.assertTrue(os.path.islink(link), "the link was replaced")
                self.assertEqual(read(target), self.reference)
            return ["--dump", link], check

        def dangling_symlink(d):
            link = os.path.join(d, "link.raw")
            os.symlink("made.raw", link)

            def check(out):
                self.assertTrue(os.path.islink(link))
                self.assertEqual(read(os.path.join(d, "made.raw")), self.reference)
            return ["--dump", link], check

        def character_device(d):
            if not IS_ROOT:
                self.skipTest("making a device needs root")
            target = os.path.join(d, "null")
            os.mknod(target, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

            def check(out):
                self.assertTrue(stat.S_ISCHR(os.lstat(target).st_mode), "the device was replaced")
            return ["--dump", target], check

        def full_device(d):
            return ["--wav", "/dev/full"], lambda out: None

        def fifo_with_reader(d):
            fifo = Fifo(d)

            def check(out):
                self.assertEqual(fifo.wait(), self.reference)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo.path).st_mode), "the fifo was replaced")
            return ["--dump", fifo.path], check

        def standard_output(d):
            return ["--dump", "-"], lambda out: self.assertEqual(out, self.reference)

        def sound_on_standard_output(d):
            # A pipe cannot take the sizes afterwards: the header says "to the
            # end of the stream", and readers take every sample.
            def check(out):
                path = os.path.join(d, "from-pipe.wav")
                write(path, out)
                with wave.open(path) as w:
                    self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (e.CHIP_RATE, 1, 2))
                    self.assertEqual(w.readframes(1 << 30), self.reference_sound[44:])
            return ["--wav", "-"], check

        def standard_output_by_a_name(d):
            # Links of /proc to a pipe: written straight through, as "-" is.
            def check(out):
                self.assertEqual(out[44:], self.reference_sound[44:])
            return ["--wav", "/dev/stdout"], check

        def standard_output_by_its_descriptor(d):
            return ["--dump", "/proc/self/fd/1"], lambda out: self.assertEqual(out, self.reference)

        def standard_output_closed(d):
            return ["--wav", "-"], lambda out: None

        def one_device_twice(d):
            return ["--dump", "/dev/null", "--wav", "/dev/null"], lambda out: None

        def long_name(d):
            target = os.path.join(d, "x" * 236 + ".raw")
            return ["--dump", target], lambda out: self.assertEqual(read(target), self.reference)

        def standard_output_closed_early(d):
            return ["--dump", "-"], lambda out: None

        def terminal(d):
            return ["--dump", "-"], lambda out: None

        def full_tmpfs(d):
            if not IS_ROOT:
                self.skipTest("mounting a tmpfs needs root")
            target = self.full_tmpfs(os.path.join(d, "small"))
            return ["--dump", target], lambda out: self.assertEqual(read(target), b"precious\n")

        def directory(d):
            target = os.path.join(d, "folder")
            os.mkdir(target)
            return ["--dump", target], lambda out: self.assertEqual(os.listdir(target), [])

        def two_spellings(d):
            target = os.path.join(d, "out")
            write(target)
            spelled = os.path.join(d, ".", "..", os.path.basename(d), "out")
            return ["--dump", target, "--wav", spelled], lambda out: self.assertEqual(read(target), b"precious\n")

        def through_a_link(d):
            target, link = os.path.join(d, "out"), os.path.join(d, "link")
            write(target)
            os.symlink("out", link)
            return ["--dump", link, "--wav", target], lambda out: self.assertEqual(read(target), b"precious\n")

        def video_without_extension(d):
            target = os.path.join(d, "intro")
            write(target)
            return ["--video", target], lambda out: self.assertEqual(read(target), b"precious\n")

        def video_into_a_fifo(d):
            # Made in scratch files and sent whole; a fifo's name has no
            # extension, so MP4. No scratch file stays in $TMPDIR.
            fifo = Fifo(d)
            scratch = os.path.join(d, "scratch")
            os.mkdir(scratch)
            self.environment = {"TMPDIR": scratch}

            def check(out):
                video = os.path.join(d, "from-fifo.mp4")
                write(video, fifo.wait())
                self.assertEqual(frames_in_video(video), REFRESHES + TAIL_FRAMES)
                self.assertEqual(os.listdir(scratch), [])
            return ["--video", fifo.path], check

        def video_onto_a_full_device(d):
            scratch = os.path.join(d, "scratch")
            os.mkdir(scratch)
            self.environment = {"TMPDIR": scratch}
            return ["--video", "/dev/full"], lambda out: self.assertEqual(os.listdir(scratch), [])

        def video_through_a_missing_scratch_directory(d):
            # A device's video is made in $TMPDIR first: the message says where,
            # escaped.
            missing = os.path.join(d, "no-such\x1b[2Jdirectory")
            self.environment = {"TMPDIR": missing}
            return ["--video", "/dev/null"], lambda out: self.assertFalse(os.path.exists(missing))

        cases = [
            ("new file", new_file, 0, None),
            ("existing regular file", regular_file, 0, None),
            ("symlink to a file", symlink_to_file, 0, None),
            ("symlink to no file yet", dangling_symlink, 0, None),
            ("character device", character_device, 0, None),
            ("device that is full", full_device, 1, "cannot write /dev/full: No space left on device"),
            ("fifo with a reader", fifo_with_reader, 0, None),
            ("- (standard output)", standard_output, 0, None),
            ("- for the sound", sound_on_standard_output, 0, None),
            ("- read by a program that stops", standard_output_closed_early, 1,
             "cannot write standard output: Broken pipe"),
            ("- on a terminal", terminal, 2, "standard output is a terminal"),
            ("/dev/stdout, a pipe", standard_output_by_a_name, 0, None),
            ("/proc/self/fd/1, a pipe", standard_output_by_its_descriptor, 0, None),
            ("- with standard output closed", standard_output_closed, 2, "standard output is closed"),
            ("one device for two outputs", one_device_twice, 0, None),
            ("a name of 240 characters", long_name, 0, None),
            ("a full tmpfs", full_tmpfs, 1, "No space left on device"),
            ("a directory", directory, 1, "Is a directory"),
            ("one file under two spellings", two_spellings, 2, "--dump and --wav name the same file"),
            ("one file through a link", through_a_link, 2, "--dump and --wav name the same file"),
            ("a video file without an extension", video_without_extension, 1,
             "a video file needs an extension that names its format"),
            ("a video into a fifo with a reader", video_into_a_fifo, 0, None),
            ("a video onto a device that is full", video_onto_a_full_device, 1,
             "cannot write /dev/full: No space left on device"),
            ("a device's video whose scratch directory is missing", video_through_a_missing_scratch_directory, 1,
             "cannot write /dev/null (through files in "),
        ]
        for name, make, code, message in cases:
            with self.subTest(name):
                d = tempfile.mkdtemp(dir=self.work.path)
                self.environment = {}
                arguments, check = make(d)
                if make is standard_output_closed_early:
                    reader = subprocess.Popen(["head", "-c", "100"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
                    result = capture(*arguments, stdout=reader.stdin)
                    reader.stdin.close()
                    reader.wait(30)
                elif make is standard_output_closed:
                    result = capture(*arguments, stdout=None, preexec_fn=lambda: os.close(1))
                elif make is terminal:
                    controller, screen = pty.openpty()
                    result = capture(*arguments, stdout=screen)
                    os.close(screen)
                    os.close(controller)
                else:
                    result = capture(*arguments, env=self.environment)
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, code, stderr)
                if message:
                    self.assertIn(message, stderr)
                    self.assertEqual(len(stderr.splitlines()), 1 if code == 1 else 2, stderr)
                    self.assertNotIn("\x1b", stderr, "a control byte of the input reached the terminal")
                else:
                    self.assertEqual(stderr, "")
                    if not {"-", "/dev/stdout", "/proc/self/fd/1"} & set(arguments):
                        self.assertEqual(result.stdout or b"", b"", "standard output is for '-' alone")
                check(result.stdout)
                self.assertEqual(leftovers(d), [], "a temporary file was left behind")


class HostileTargetTest(unittest.TestCase):
    """Paths another user can reach, and runs that meet each other."""

    def setUp(self):
        self.work = e.Workdir("hostile")
        self.addCleanup(self.work.remove)

    def start(self, *args):
        return subprocess.Popen([e.CAPTURE, "--seed", "1", *args], env=e.environment(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def wait_for(self, path, process):
        deadline = time.monotonic() + 60
        while not os.path.exists(path) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        self.assertTrue(os.path.exists(path), "the run did not get under way")

    def test_a_link_planted_among_the_frames_during_the_run_is_not_written_through(self):
        # Root renders into a directory another user can write; that user
        # links a frame still to come to one of root's files.
        shared, victim = self.work("shared"), self.work("victim")
        os.chmod(self.work.path, 0o755)
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        write(victim)
        # Held still while the link is made, however busy the machine.
        process = self.start("--refreshes", "100", "--png", shared)
        self.wait_for(os.path.join(shared, "000005.png"), process)
        process.send_signal(signal.SIGSTOP)
        self.addCleanup(process.kill)
        planted = os.path.join(shared, "000050.png")
        if IS_ROOT:
            subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s", victim, planted],
                           check=True, timeout=30)
        else:
            os.symlink(victim, planted)
        process.send_signal(signal.SIGCONT)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(f"cannot write {planted}: a file of that name appeared", stderr)
        self.assertEqual(read(victim), b"precious\n")
        self.assertTrue(os.path.islink(planted))
        self.assertEqual(sorted(os.listdir(shared)), [f"{n:06d}.png" for n in range(51)])
        self.assertEqual(leftovers(shared), [])

    def test_a_second_capture_into_a_frames_directory_in_use_is_refused(self):
        # Its name with a control byte, which the message shows escaped.
        frames = self.work("frames\x1b[2J")
        first = self.start("--refreshes", "100", "--png", frames)
        self.wait_for(os.path.join(frames, "000000.png"), first)
        # Still under way while the second one tries, however busy the machine.
        first.send_signal(signal.SIGSTOP)
        self.addCleanup(first.kill)
        second = capture("--png", frames)
        first.send_signal(signal.SIGCONT)
        self.assertEqual(second.returncode, 1, second.stderr)
        shown = frames.replace("\x1b", "\\x1B")
        self.assertIn(f"cannot write into {shown}: another capture is writing its frames there", second.stderr.decode())
        _, stderr = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, stderr)
        self.assertEqual(sorted(os.listdir(frames)), [f"{n:06d}.png" for n in range(100)])

    def test_temporaries_a_killed_run_left_go_with_the_next_run_into_their_directory(self):
        target = self.work("out.raw")
        process = self.start("--dump", target, "--wav", self.work("out.wav"))
        deadline = time.monotonic() + 30
        while len(leftovers(self.work.path)) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        process.kill()
        process.communicate(timeout=30)
        self.assertEqual(len(leftovers(self.work.path)), 2, "the kill left no temporaries to sweep")
        result = capture("--dump", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(leftovers(self.work.path), [])
        self.assertEqual(os.path.getsize(target), DUMP_BYTES)

    def test_a_rename_that_fails_at_the_end_is_reported_and_leaves_no_temporary(self):
        # While the run goes on, its file becomes a folder that holds a file:
        # the rename over it fails.
        target = self.work("out.raw")
        write(target)
        process = self.start("--refreshes", "100", "--dump", target)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 60
        while not leftovers(self.work.path) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        process.send_signal(signal.SIGSTOP)
        self.assertTrue(leftovers(self.work.path), "the run did not get under way")
        os.remove(target)
        os.mkdir(target)
        write(os.path.join(target, "inside"))
        process.send_signal(signal.SIGCONT)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertEqual(stderr, f"oldintro-capture: cannot write {target}: Is a directory\n")
        self.assertEqual(leftovers(self.work.path), [])
        self.assertEqual(os.listdir(target), ["inside"])

    def test_a_file_that_can_be_written_in_a_folder_that_cannot_is_named(self):
        if not IS_ROOT:
            self.skipTest("running as another user needs root")
        # Its name with a control byte, which the message shows escaped.
        folder = self.work("locked\x1b[2J")
        os.mkdir(folder)
        os.chmod(self.work.path, 0o755)
        target = os.path.join(folder, "out.raw")
        write(target)
        os.chmod(target, 0o666)
        os.chmod(folder, 0o755)
        result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", e.CAPTURE, "--seed",
                                 "1", "--refreshes", "2", "--dump", target], env=e.environment(), capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        shown = folder.replace("\x1b", "\\x1B")
        self.assertIn(f"cannot write {shown}/out.raw: Permission denied: the file may be written", result.stderr)
        self.assertIn(f"which {shown} does not let you make", result.stderr)
        self.assertNotIn("\x1b", result.stderr)
        self.assertEqual(read(target), b"precious\n")


class PlantedLinkTest(unittest.TestCase):
    """Links another user made in a sticky folder anyone may write: followed
    only where the kernel's protected_symlinks rule would follow them, whether
    the system has that rule on or not."""

    OTHER = 65534

    def setUp(self):
        if not IS_ROOT:
            self.skipTest("giving a link to another user needs root")
        self.work = e.Workdir("planted")
        self.addCleanup(self.work.remove)
        os.chmod(self.work.path, 0o755)

    def plant(self, name, target):
        """A sticky, world-writable folder of root's with another user's link in it."""
        shared = tempfile.mkdtemp(dir=self.work.path)
        os.chmod(shared, 0o1777)
        link = os.path.join(shared, name)
        os.symlink(target, link)
        os.lchown(link, self.OTHER, self.OTHER)
        return shared, link

    def check_refused(self, result, output, link, shared, victim, data):
        stderr = result.stderr if isinstance(result.stderr, str) else result.stderr.decode()
        self.assertEqual(result.returncode, 1, stderr)
        self.assertIn(f"cannot write {output}: {link} is a symbolic link that nobody (uid {self.OTHER}) made in "
                      f"{shared}", stderr)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertEqual(read(victim) if os.path.isfile(victim) else sorted(os.listdir(victim)), data)
        self.assertEqual(os.listdir(shared), [os.path.basename(link)], "something was written")

    def test_a_link_another_user_planted_is_not_followed(self):
        victim, folder = self.work("victim"), self.work("folder")
        write(victim)
        os.mkdir(folder)
        # option, what the link points at, the output below the link, what stays
        cases = [
            ("--dump", victim, "", b"precious\n"),
            ("--wav", victim, "", b"precious\n"),
            ("--video", victim, "", b"precious\n"),
            ("--png", folder, "", []),
            ("--dump", folder, "out.raw", []),
        ]
        for option, target, below, data in cases:
            with self.subTest(f"{option} {os.path.basename(target)}/{below}"):
                shared, link = self.plant("out.mp4" if option == "--video" else "out", target)
                output = os.path.join(link, below) if below else link
                self.check_refused(capture(option, output), output, link, shared, target, data)

    def test_a_link_the_kernel_would_follow_is_followed(self):
        # The folder owner's link, and one in a folder that is not sticky.
        for mode, owner in ((0o1777, self.OTHER), (0o777, 0)):
            with self.subTest(f"{mode:o}"):
                victim = self.work(f"target-{mode:o}")
                write(victim)
                shared, link = self.plant("out", victim)
                os.chown(shared, owner, owner)
                os.chmod(shared, mode)
                result = capture("--dump", link)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.path.getsize(victim), DUMP_BYTES)
                self.assertTrue(os.path.islink(link))

    def test_the_window_records_through_no_planted_link(self):
        victim = self.work("victim")
        write(victim)
        shared, link = self.plant("run.txt", victim)
        xvfb = e.Xvfb(self.work("xvfb.log"))
        self.addCleanup(xvfb.stop)
        result = subprocess.run([e.OLDINTRO, "--record", link], env=e.realtime_environment(
            DISPLAY=xvfb.display, SDL_AUDIODRIVER="dummy"), stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=60)
        self.check_refused(result, link, link, shared, victim, b"precious\n")


class InputAsOutputTest(unittest.TestCase):
    def test_the_run_replayed_is_no_output(self):
        work = e.Workdir("input-as-output")
        self.addCleanup(work.remove)
        run = work("run.txt")
        data = b"oldintro-run 1\nseed 5\nend 3\n"
        write(run, data)
        os.symlink("run.txt", work("link"))
        for option, output in (("--dump", run), ("--wav", work("link")), ("--video", work(".", "run.txt"))):
            with self.subTest(option):
                result = subprocess.run([e.CAPTURE, "--replay", run, option, output], env=e.environment(),
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"--replay and {option} name the same file", result.stderr)
                self.assertEqual(read(run), data)
                self.assertEqual(leftovers(work.path), [])


class StreamPositionTest(unittest.TestCase):
    def test_standard_output_is_written_from_where_it_stands(self):
        # The shell's file after what was written before, and one opened to
        # append: the sound comes after the X, its header once, at its start.
        work = e.Workdir("stream-position")
        self.addCleanup(work.remove)
        reference = work("reference.wav")
        self.assertEqual(capture("--wav", reference).returncode, 0)
        sound = read(reference)
        for redirect, sizes in ((">", sound[:44]), (">>", None)):
            with self.subTest(redirect):
                target = work("out.wav")
                write(target, b"")
                result = subprocess.run(["sh", "-c", f'{{ printf X; "$0" --seed 1 --refreshes {REFRESHES} --wav -; }} '
                                         f'{redirect} "$1"', e.CAPTURE, target], env=e.environment(),
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                got = read(target)
                self.assertEqual(got[:1], b"X")
                self.assertEqual(got[1 + 44:], sound[44:])
                self.assertEqual(got.count(b"RIFF"), 1)
                if sizes:
                    self.assertEqual(got[1:1 + 44], sizes, "the sizes are not where the header is")
                else:
                    with wave.open(_strip(got, work("stripped.wav"))) as w:
                        self.assertEqual(w.readframes(1 << 30), sound[44:])


def _strip(data, path):
    """The WAV behind the first byte, as a file of its own."""
    write(path, data[1:])
    return path


class ClosedStreamsTest(unittest.TestCase):
    def test_a_message_with_standard_error_closed_lands_in_no_output(self):
        # The intro's heap overflow comes before the first refresh: the record
        # stays empty, and the message must not take standard error's number
        # in the file opened next.
        work = e.Workdir("closed-streams")
        self.addCleanup(work.remove)
        result = subprocess.run([e.CAPTURE, "--seed", "1", "--dump", work("out.raw")],
                                env=e.environment(OLDINTRO_CONVENTIONAL_MEMORY=70000), stdout=subprocess.DEVNULL,
                                preexec_fn=lambda: os.close(2), timeout=120)
        self.assertEqual(result.returncode, 203)
        self.assertEqual(os.listdir(work.path), [])


class StopTest(unittest.TestCase):
    def setUp(self):
        self.work = e.Workdir("stop")
        self.addCleanup(self.work.remove)

    def test_a_stop_signal_mid_capture_removes_its_files_and_ffmpeg_and_keeps_the_earlier_outputs(self):
        earlier = {name: f"an earlier {name}\n".encode() for name in ("out.raw", "out.wav", "out.mp4")}
        for name, data in earlier.items():
            write(self.work(name), data)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                # Its name with a control byte, which the message shows escaped.
                frames = self.work(f"frames-{number}\x1b[2J")
                process = subprocess.Popen(
                    [e.CAPTURE, "--seed", "1", "--dump", self.work("out.raw"), "--wav", self.work("out.wav"),
                     "--video", self.work("out.mp4"), "--png", frames], env=e.environment(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                # Under way: every temporary file made and ffmpeg encoding.
                deadline = time.monotonic() + 30
                while len(leftovers(self.work.path)) < 5 and time.monotonic() < deadline:
                    time.sleep(0.02)
                time.sleep(0.3)
                self.assertIsNone(process.poll(), "the capture ended before the signal")
                self.assertTrue(session_members(process.pid) - {process.pid}, "no ffmpeg was running")
                process.send_signal(number)
                _, stderr = process.communicate(timeout=30)
                # Ended by the signal, as a shell reports with 128 + its number.
                self.assertEqual(process.returncode, -number, stderr)
                self.assertIn(b"stopped by " + signal.Signals(number).name.encode(), stderr)
                # The frames already written are files of their own, and stay: the message must not deny it.
                self.assertIn(b"the PNG frames written so far stay in " + frames.replace("\x1b", "\\x1B").encode(), stderr)
                self.assertNotIn(b"\x1b", stderr)
                self.assertTrue(os.listdir(frames))
                self.assertEqual(leftovers(self.work.path), [])
                self.assertEqual(session_members(process.pid), set(), "an ffmpeg was left running")
                for name, data in earlier.items():
                    self.assertEqual(read(self.work(name)), data, f"{name} was touched")


    def test_a_stop_signal_ignored_at_start_stays_ignored(self):
        # As under nohup: the terminal's hangup is not the capture's end.
        process = subprocess.Popen(
            [e.CAPTURE, "--seed", "1", "--refreshes", "3000", "--wav", self.work("out.wav")], env=e.environment(),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        deadline = time.monotonic() + 30
        while not leftovers(self.work.path) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIsNone(process.poll(), "the capture ended before the signal")
        process.send_signal(signal.SIGHUP)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(stderr, b"")
        with wave.open(self.work("out.wav")) as w:
            self.assertGreaterEqual(w.getnframes(), int(3000 / 70.086 * e.CHIP_RATE))
        self.assertEqual(leftovers(self.work.path), [])

def session_members(session):
    """Processes of a session (the capture started one of its own)."""
    members = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session and fields[0] != "Z":
                members.add(int(entry))
    return members


class FfmpegInputTest(unittest.TestCase):
    """ffmpeg must take nothing from the user's standard input, and a video
    that lacks frames must not pass."""

    def setUp(self):
        self.work = e.Workdir("ffmpeg-input")
        self.addCleanup(self.work.remove)

    def faulty_ffmpeg(self, encoder):
        """An environment whose ffmpeg, when it encodes the frames, runs ENCODER
        (Python, with os, subprocess, sys, args and the real ffmpeg as real);
        its other runs are the real ffmpeg's."""
        tools = self.work("bin")
        os.mkdir(tools)
        real = shutil.which("ffmpeg")
        with open(os.path.join(tools, "ffmpeg"), "w") as f:
            f.write(f"""#!{sys.executable}
import os, subprocess, sys
real = {real!r}
args = sys.argv[1:]
if "rawvideo" not in args:
    os.execv(real, [real, *args])
""" + textwrap.dedent(encoder))
        os.chmod(os.path.join(tools, "ffmpeg"), 0o755)
        return e.environment(PATH=tools + os.pathsep + os.environ["PATH"])

    def test_standard_input_does_not_reach_ffmpeg(self):
        def close_stdin():
            os.close(0)

        cases = [
            ("a q waiting on standard input", {"input": b"q\n"}),
            ("standard input closed", {"stdin": None, "preexec_fn": close_stdin}),
        ]
        for name, how in cases:
            with self.subTest(name):
                target = self.work("v.mp4")
                write(target, b"a good earlier video\n")
                result = capture("--video", target, **how)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Every refresh, and the last one held while the chip rings out.
                self.assertEqual(frames_in_video(target), REFRESHES + TAIL_FRAMES)
                self.assertEqual(leftovers(self.work.path), [])

    def test_an_ffmpeg_that_writes_too_few_frames_is_a_failure(self):
        # An ffmpeg that stops encoding after 7 frames, reads the rest and
        # says nothing: exit 0.
        env = self.faulty_ffmpeg("""\
            rc = subprocess.call([real, *args[:-1], "-frames:v", "7", args[-1]], pass_fds=(3,))
            while os.read(3, 1 << 16):
                pass
            sys.exit(rc)
            """)
        target = self.work("v.mp4")
        write(target, b"a good earlier video\n")
        result = subprocess.run([e.CAPTURE, "--seed", "1", "--refreshes", str(REFRESHES), "--video", target],
                                env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"cannot write {target}: ffmpeg wrote 7 of the {REFRESHES + TAIL_FRAMES} frames", result.stderr)
        self.assertEqual(read(target), b"a good earlier video\n")
        self.assertEqual(leftovers(self.work.path), [])


    def test_an_ffmpeg_that_stops_reading_ends_the_capture_at_once(self):
        # An ffmpeg that takes a few frames and exits, as one that cannot write
        # its file does; the run's dump goes to a fifo read here, so that how
        # far the run went is seen, not timed.
        env = self.faulty_ffmpeg("""\
            os.read(3, 1 << 20)
            sys.exit(1)
            """)
        target, fifo = self.work("v.mp4"), self.work("dump.fifo")
        write(target, b"a good earlier video\n")
        os.mkfifo(fifo)
        process = subprocess.Popen([e.CAPTURE, "--seed", "1", "--video", target, "--dump", fifo], env=env,
                                   stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        dumped = 0
        with open(fifo, "rb") as reader:
            while chunk := reader.read(1 << 20):
                dumped += len(chunk)
        stderr = process.communicate(timeout=120)[1]
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(f"cannot write {target}: ffmpeg stopped reading the frames", stderr)
        self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertLess(dumped // e.FRAME_BYTES, 300, "the run went on long after ffmpeg had gone")
        self.assertEqual(read(target), b"a good earlier video\n")
        self.assertEqual(leftovers(self.work.path), [])

    def test_a_failure_mid_run_is_said_after_ffmpegs_last_words(self):
        # The dump's reader goes away mid-run while ffmpeg still reads; ffmpeg
        # speaks only when its input ends, so the capture's line can come after
        # it only if the capture closes the video before it speaks.
        env = self.faulty_ffmpeg("""\
            while os.read(3, 1 << 16):
                pass
            sys.stderr.write("ffmpeg: the frames ended early\\n")
            sys.exit(1)
            """)
        target, fifo = self.work("v.mp4"), self.work("dump.fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([e.CAPTURE, "--seed", "1", "--video", target, "--dump", fifo], env=env,
                                   stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        with open(fifo, "rb") as reader:
            reader.read(e.FRAME_BYTES)
        stderr = process.communicate(timeout=120)[1]
        self.assertEqual(process.returncode, 1, stderr)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 2, stderr)
        self.assertEqual(lines[0], "ffmpeg: the frames ended early")
        self.assertTrue(lines[1].startswith(f"oldintro-capture: cannot write {fifo}"), stderr)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(leftovers(self.work.path), [])

    def test_a_video_for_mp4_in_either_case_has_its_index_in_front(self):
        for name in ("v.mp4", "V.MP4", "v.mov", "v.m4v"):
            with self.subTest(name):
                target = self.work(name)
                result = subprocess.run([e.CAPTURE, "--seed", "1", "--refreshes", "30", "--video", target],
                                        env=e.environment(), capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                boxes = []
                with open(target, "rb") as f:
                    while head := f.read(8):
                        size, kind = int.from_bytes(head[:4], "big"), head[4:].decode("latin-1")
                        if size == 1:
                            size = int.from_bytes(f.read(8), "big") - 8
                        boxes.append(kind)
                        f.seek(size - 8, os.SEEK_CUR)
                self.assertIn("moov", boxes)
                self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)

if __name__ == "__main__":
    unittest.main()
