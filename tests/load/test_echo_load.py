"""Many WebSocket clients at once against our server (vrx_ws_server_tool as an echo
server, its clean-up tick at the default minute), driven by the load tool:

- echo: every message comes back, none lost or out of order, every connection's end
  is reported once, and once the clients have left the server's heap and threads are
  back at their idle level;
- a burst of short connections: rounds of clients that open a WebSocket, close it at
  once with 1000 and wait for the server's close, while a probe client keeps timing
  echo round trips; within a second of the last disconnect event the heap and threads
  are back at idle (a connection is freed as its thread ends, never kept for the
  clean-up tick; one kept alive holds about 23 KB).

Small size (./test.sh): 50 clients x 50 messages, and 5 rounds of 100 short
connections; full size (scripts/load.sh): 1,000 x 1,000, and 20 rounds of 1,000.
Throughput, timings and peak memory are printed, not asserted.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_support import (FULL, Events, PeakRSS, Probe, Server, echo_load, figures, load_average,  # noqa: E402
                          raise_file_limit, server_stats, stats_once_settled)

CLIENTS, MESSAGES = (1000, 1000) if FULL else (50, 50)
BURST_ROUNDS, BURST_CLIENTS = (20, 1000) if FULL else (5, 100)
# What the heap may hold above its idle level once everyone left: the allocator's own
# bookkeeping and tables the server sizes once, never a share of the connections (an
# ended connection kept alive holds about 23 KB: 1.1 MB over the 50 clients of the
# small size). Unreachable leaks are LeakSanitizer's to find.
HEAP_SLACK = 512 * 1024


class EchoLoad(unittest.TestCase):
    def setUp(self):
        raise_file_limit()
        # Ended connections are freed as their threads end; the clean-up tick keeps its
        # default minute and is not waited for.
        self.server = Server()
        assert self.server.error is None, self.server.error
        self.events = Events(self.server)

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0)

    def idle_after_warm_up(self, port):
        """A first small round builds what the server creates once (tables, thread
        stacks kept by the C library), so that "idle" means idle after use."""
        warm = echo_load(port, 10, 10)
        self.assertEqual(warm["lost"], 0, warm)
        self.assertTrue(self.events.wait_all_gone())
        return server_stats(port)

    def test_every_message_is_echoed_in_order_and_the_server_returns_to_idle(self):
        port = self.server.port
        idle = self.idle_after_warm_up(port)

        peak = PeakRSS(self.server.proc.pid)
        run = echo_load(port, CLIENTS, MESSAGES)
        peak_kib = peak.stop()
        self.assertEqual(run["opened"], CLIENTS, run)
        self.assertEqual(run["lost"], 0, run)
        self.assertEqual(run["reordered"], 0, run)
        self.assertEqual(run["messages"], CLIENTS * MESSAGES, run)

        self.assertTrue(self.events.wait_all_gone(timeout=120), "a connection's end was never reported")
        gone = self.events.disconnects()
        self.assertEqual(set(gone.values()), {1}, "every connection's end is reported exactly once")
        self.assertEqual(set(gone), set(self.events.connected()))

        after = stats_once_settled(port, idle, HEAP_SLACK, timeout=30)
        self.assertLessEqual(after["threads"], idle["threads"], (idle, after))
        self.assertLessEqual(after["heap"], idle["heap"] + HEAP_SLACK, (idle, after))
        figures("echo", clients=CLIENTS, messages_each=MESSAGES, echoed=run["messages"], lost=run["lost"],
                reordered=run["reordered"], seconds=run["seconds"], rate=run["rate"],
                idle_heap=idle["heap"], after_heap=after["heap"], idle_rss_kib=idle["rss_kib"],
                peak_rss_kib=peak_kib, after_rss_kib=after["rss_kib"], idle_threads=idle["threads"],
                after_threads=after["threads"], load_average=load_average())

    def test_a_burst_of_short_connections_leaves_the_server_at_idle_within_a_second(self):
        port = self.server.port
        idle = self.idle_after_warm_up(port)
        probe = Probe(port)
        peak = PeakRSS(self.server.proc.pid)
        started = time.time()
        try:
            for _ in range(BURST_ROUNDS):
                run = echo_load(port, BURST_CLIENTS, 0)
                self.assertEqual(run["opened"], BURST_CLIENTS, run)
        finally:
            rtt = probe.stop()
        seconds = time.time() - started
        self.assertTrue(self.events.wait_all_gone(timeout=120), "a connection's end was never reported")
        gone = self.events.disconnects()
        self.assertEqual(set(gone.values()), {1}, "every connection's end is reported exactly once")
        # The burst, the warm-up round, the idle figures' connection and the probe.
        self.assertEqual(len(gone), BURST_ROUNDS * BURST_CLIENTS + 10 + 2)

        settling = time.time()
        after = stats_once_settled(port, idle, HEAP_SLACK, timeout=1.0)
        settle_seconds = time.time() - settling
        figures("burst", rounds=BURST_ROUNDS, clients_each=BURST_CLIENTS, seconds=round(seconds, 2),
                idle_heap=idle["heap"], after_heap=after["heap"], settle_seconds=round(settle_seconds, 2),
                idle_rss_kib=idle["rss_kib"], peak_rss_kib=peak.stop(), after_rss_kib=after["rss_kib"],
                idle_threads=idle["threads"], after_threads=after["threads"], probe_samples=rtt["samples"],
                probe_median_ms=rtt["median_ms"], probe_p99_ms=rtt["p99_ms"], probe_max_ms=rtt["max_ms"],
                probe_failures=rtt["failures"], load_average=load_average())
        self.assertNotIn("error", rtt, "the probe could not connect")
        self.assertEqual(rtt["failures"], 0, "the probe was not served")
        self.assertLessEqual(after["heap"], idle["heap"] + HEAP_SLACK, (idle, after))
        self.assertLessEqual(after["threads"], idle["threads"], (idle, after))


if __name__ == "__main__":
    unittest.main()
