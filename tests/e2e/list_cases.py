"""Lists the end-to-end cases that ctest registers one by one, so that they run
apart and in parallel: every test method of every test module named, except
that a class with its own setUpClass is one test (its cases share what it sets
up). A module that cannot be imported is listed whole, so that it still runs
(and fails there with its error).

    python3 list_cases.py test_window test_music ...   ->   test_window.MainWindow.test_x ..."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from cases(item)
        else:
            yield item


def main(modules):
    loader = unittest.TestLoader()
    for module in modules:
        try:
            found = list(cases(loader.loadTestsFromName(module)))
        except Exception as e:  # any import failure: the module runs whole
            print("%s: cannot list its cases (%s); registered whole" % (module, e), file=sys.stderr)
            print(module)
            continue
        failed = [c for c in found if type(c).__module__ == "unittest.loader"]
        if failed or not found:
            print(module)
            continue
        listed = set()
        for case in found:
            cls = type(case)
            if "setUpClass" in vars(cls):
                name = "%s.%s" % (module, cls.__name__)
            else:
                name = "%s.%s.%s" % (module, cls.__name__, case._testMethodName)
            if name not in listed:
                listed.add(name)
                print(name)


if __name__ == "__main__":
    main(sys.argv[1:])
