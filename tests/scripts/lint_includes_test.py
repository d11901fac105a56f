#!/usr/bin/env python3
"""scripts/lint-includes over small trees: what it must refuse and what it must let through."""

import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

LINT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lint-includes"
_loader = importlib.machinery.SourceFileLoader("lint_includes", str(LINT))
_spec = importlib.util.spec_from_loader("lint_includes", _loader)
lint = importlib.util.module_from_spec(_spec)
_loader.exec_module(lint)

# (file under src/, its text, whether the lint refuses it)
CASES = [
    ("util/a.cpp", "#include <unistd.h>\n", True),
    ("util/a.cpp", "#  include <sys/stat.h>\n", True),
    ("app/entry.cpp", "#include <signal.h>\n", True),
    ("desk.cpp", "#include <pthread.h>\n", True),
    ("desk.cpp", "#include <Windows.h>\n", True),
    ("desk.cpp", "#if defined(_WIN32)\n#endif\n", True),
    ("desk.cpp", "#ifdef _WIN32\n#endif\n", True),
    ("desk_win.cpp", "#include <windows.h>\n", False),
    ("util/files_posix.cpp", "#include <unistd.h>\n", False),
    ("platform/posix/process.cpp", "#include <signal.h>\n", False),
    ("platform/standin/registry.cpp", "#include <sys/stat.h>\n", False),
    ("shell/loopback/server.cpp", "#include <sys/socket.h>\n", False),
    ("desk.cpp", "#include <cstdio>\n#include <system_error>\n", False),
    ("util/diag.cpp", '#include "shell/app.hpp"\n', True),
    ("util/diag.cpp", '#include "desk.hpp"\n', True),
    ("util/diag.cpp", '#include "util/result.hpp"\n', False),
    ("platform/clock.hpp", '#include "shell/app.hpp"\n', True),
    ("shell/app.cpp", '#include "desk.hpp"\n', True),
    ("shell/app.cpp", '#include "platform/clock.hpp"\n', False),
    ("desk.cpp", '#include "app/config.hpp"\n', True),
    ("agents/hub.cpp", '#include "app/config.hpp"\n', True),
    ("app/setup.cpp", '#include "app/config.hpp"\n', False),
    ("settings/store.cpp", '#include "desk.hpp"\n', True),
    ("settings.hpp", '#include "desk.hpp"\n', True),
    ("settings/store.cpp", '#include "settings.hpp"\n#include "util/json.hpp"\n', False),
    ("desk.cpp", '#include "settings.hpp"\n#include "shell/app.hpp"\n', False),
]


def tree(tmp, files):
    root = pathlib.Path(tmp) / "src"
    for path, text in {"desk.hpp": "#pragma once\n", "settings.hpp": "#pragma once\n", **files}.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    return root


class LintIncludes(unittest.TestCase):
    def test_cases(self):
        for path, text, refused in CASES:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as tmp:
                root = tree(tmp, {path: text})
                found = list(lint.offences(root, root / path))
                self.assertEqual(bool(found), refused, found)

    def test_the_script_names_each_offence_and_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = tree(tmp, {"util/a.cpp": "#include <cstdio>\n#include <unistd.h>\n", "util/b.cpp": "\n"})
            run = subprocess.run([sys.executable, str(LINT), str(root)], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, f"{root.as_posix()}/util/a.cpp:2: <unistd.h> outside a platform backend\n")
            (root / "util/a.cpp").write_text("#include <cstdio>\n")
            run = subprocess.run([sys.executable, str(LINT), str(root)], capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
