"""Unit tests that need a display, under the harness's Xvfb with a private HOME: the framework's
thread contract (a real event loop and web view) and the dispatch's answer to bodies that throw.
Each thread test runs in a process of its own, as an application runs its event loop once."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

THREAD_TESTS_VAR = "TELIV_THREAD_TESTS_BIN"
DISPATCH_TESTS_VAR = "TELIV_DISPATCH_TESTS_BIN"


def gtest_names(binary: str) -> list[str]:
    listed = subprocess.run([binary, "--gtest_list_tests"], capture_output=True, text=True, check=True,
                            timeout=30)
    names, suite = [], ""
    for line in listed.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            names.append(suite + line.split()[0])
    return names


class FrameworkUnits(harness.E2ETestCase):
    def binary(self, var: str) -> str:
        path = os.environ.get(var)
        if not path or not os.access(path, os.X_OK):
            self.skipTest(f"{var} does not name the test program")
        return path

    def run_gtest(self, binary: str, test_filter: str = "*"):
        name = test_filter.replace("/", "_").replace("*", "all")
        proc = self.launch([binary, "--gtest_filter=" + test_filter], name=name)
        code = proc.wait_exit(120)
        self.assertEqual(code, 0, f"{os.path.basename(binary)} {test_filter}:\n{proc.stdout()[-6000:]}")
        self.assertIn("[  PASSED  ] ", proc.stdout())

    def test_thread_contract(self):
        binary = self.binary(THREAD_TESTS_VAR)
        names = gtest_names(binary)
        self.assertTrue(names)
        for test in names:
            with self.subTest(test=test):
                self.run_gtest(binary, test)

    def test_dispatch_answers_faults(self):
        self.run_gtest(self.binary(DISPATCH_TESTS_VAR))


if __name__ == "__main__":
    harness.main()
