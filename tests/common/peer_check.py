"""The rule of the tests backed by an independent peer installed by a step of its own
(the npm packages of tests/interop, Chromium, slowhttptest): outside CI a missing peer
skips its tests; under CI=true it fails them, so that a broken install step cannot pass
as a run of skipped tests. The C++ tests follow the same rule (tests/common/PeerCheck.h).

    @needs_peer(HAS_BUSBOY, "npm busboy (npm ci in tests/interop)")
    class MultipartAgainstBusboy(unittest.TestCase): ...
"""
import functools
import os
import unittest


def running_in_ci():
    """CI set to anything but empty, "0" or "false"."""
    return os.environ.get("CI", "") not in ("", "0", "false")


def _failing(test, message):
    @functools.wraps(test)
    def fail(self, *args, **kwargs):
        self.fail(message)
    return fail


def needs_peer(present, what):
    """A decorator for a test method or a test class: nothing when the peer is
    present; otherwise a skip, or under CI a failure of every test it covers."""
    if present:
        return lambda obj: obj
    if not running_in_ci():
        return unittest.skip(f"{what} is not installed")
    message = f"{what} is missing: under CI=true a test backed by it fails instead of skipping"

    def decorate(obj):
        if isinstance(obj, type):
            def refuse(cls):
                raise AssertionError(message)
            obj.setUpClass = classmethod(refuse)  # fails every test of the class
            return obj
        return _failing(obj, message)
    return decorate
