"""What Orca says while a blind operator runs Tessaloom by keyboard.

Run one case: orca_test.py TESSALOOM_BINARY CASE. Exits 77 (a skip) with one
line where Orca cannot start."""

import io
import sys
import unittest

import orca_session

ROWS = ("#ADDCGRID:$2m Ch 1$Desc one$DL1ABC Anna$Berlin$Germany$1001",
        "#ADDCGRID:$70cm$Desc two$DL2XYZ Bob$Hamburg$Austria$1002")


class OrcaTest(unittest.TestCase):
    binary = None

    def setUp(self):
        method = getattr(self, self._testMethodName)
        self.s = orca_session.Session(self.binary,
                                      notifications=getattr(method, "notifications", False))
        self.addCleanup(self.s.stop)
        try:
            self.s.start()
        except orca_session.Unavailable as error:
            raise unittest.SkipTest(str(error))
        self.assertTrue(self.s.quiet(), "Orca never fell silent after the start")

    def tab_to(self, text, key="Tab", limit=15):
        """Presses `key` until Orca announces `text`; returns that utterance."""
        for _ in range(limit):
            found = self.s.say_after(lambda: self.s.keys(key), text, timeout=1.5)
            if found:
                self.s.quiet(0.4)
                return found
        self.fail(f"no focus stop announced {text!r} within {limit} presses of {key}")

    def focus_walk(self, until, limit=30):
        """What each Tab press says, up to the stop that says `until`."""
        stops = []
        for _ in range(limit):
            mark = self.s.mark()
            self.s.keys("Tab")
            self.s.quiet(0.5)
            stops.append(" ".join(self.s.spoken(mark)))
            if until in stops[-1]:
                return stops
        self.fail(f"Tab never came back to {until!r}: {stops}")

    def test_private_message_is_spoken_wherever_the_focus_is(self):
        s = self.s
        s.send(*ROWS)
        self.tab_to("table with 2 rows")
        self.assertTrue(s.say_after(lambda: s.send("#ADDPRIVATE:DL2XYZ: meet on 70cm"),
                                    "meet on 70cm"), s.said)
        self.assertIn("Private message", " ".join(s.said))

    test_private_message_is_spoken_wherever_the_focus_is.notifications = True

    def test_client_going_away_and_coming_back_is_spoken(self):
        s = self.s
        s.send("#CONNECTED:")
        self.tab_to("table with 0 rows")
        self.assertTrue(s.say_after(lambda: s.send("#DISCONNECTED:"), "FRN client disconnected"),
                        s.said)
        # Alerts keep a pause between them, so the return comes a little later.
        self.assertTrue(s.say_after(lambda: s.send("#CONNECTED:"), "FRN client connected",
                                    timeout=30), s.said)

    test_client_going_away_and_coming_back_is_spoken.notifications = True

    def test_public_message_in_the_focused_pane_is_spoken(self):
        s = self.s
        self.tab_to("Public Messages text")
        s.keys("ctrl+End")  # the caret at the end, as a reader following the room keeps it
        s.quiet(0.4)
        # Read out as the line itself, as a chat window's new line is.
        said = s.say_after(lambda: s.send("#ADDPBLIC:DL1ABC: hello all"), "DL1ABC: hello all")
        self.assertTrue(said and said.startswith("DL1ABC: hello all"), s.said)

        # A flood is summed up, not read line by line.
        mark = s.mark()
        s.send(*(f"#ADDPBLIC:DL{n}XX: flood line" for n in range(200)))
        self.assertTrue(s.wait_spoken("new public messages", since=mark), s.spoken(mark))
        s.quiet(1.5)
        lines = [u for u in s.spoken(mark) if "flood line" in u]
        self.assertLessEqual(len(lines), 3, lines)

        # Elsewhere the room stays quiet by default.
        self.tab_to("Private Messages text")
        mark = s.mark()
        s.send("#ADDPBLIC:DL3QQ: nobody listens")
        s.quiet(1.5)
        self.assertFalse([u for u in s.spoken(mark) if "nobody listens" in u], s.spoken(mark))

    def test_lcd_lines_are_focusable_text(self):
        s = self.s
        s.send("#LCD1:DL0TLM FRN GW", "#LCD2:12:00:01", "#LCD3:Room Test", "#LCD4:")
        # The focus starts on "Show Virtual LCD"; ticking it brings up the LCD.
        self.assertTrue(s.wait_spoken("Show Virtual LCD", timeout=0), s.spoken(0))
        self.assertTrue(s.say_after(lambda: s.keys("space"), "DL0TLM FRN GW"), s.said)
        self.assertTrue(any("LCD line 1" in u for u in s.said), s.said)
        self.assertTrue(s.say_after(lambda: s.keys("Tab"), "12:00:01"), s.said)
        self.assertTrue(s.say_after(lambda: s.keys("Down"), "Room Test"), s.said)
        self.assertTrue(s.say_after(lambda: s.keys("Up"), "LCD line 2"), s.said)
        s.quiet(0.4)

        # A clock on the focused line ticks on silently...
        mark = s.mark()
        for second in range(2, 6):
            s.send(f"#LCD2:12:00:0{second}")
            s.quiet(0.3)
        s.quiet(1.0)
        self.assertFalse([u for u in s.spoken(mark) if "12:00" in u], s.spoken(mark))
        # ...and reads its new text when asked.
        self.assertTrue(s.say_after(lambda: s.keys("KP_Enter"), "12:00:05"), s.said)

    def test_status_bar_is_read_and_the_connection_change_spoken(self):
        s = self.s
        self.assertTrue(
            s.say_after(lambda: s.keys("Insert+KP_Enter", "Insert+KP_Enter", delay=80),
                        "Not connected"), s.said)
        self.assertFalse([u for u in s.said if "not found" in u], s.said)
        self.assertTrue(s.say_after(lambda: s.send("#ADDSBAR1:Connected to the server"),
                                    "Connected to the server"), s.said)
        s.quiet()
        self.assertTrue(s.say_after(lambda: s.send("#ENDALL:"), "No FRN Client Active"), s.said)

    def test_grid_speaks_column_titles_and_whole_rows(self):
        s = self.s
        s.send(*ROWS)
        self.tab_to("table with 2 rows")
        self.assertTrue(s.say_after(lambda: s.keys("Right"), "Description column header"), s.said)
        self.assertTrue(s.say_after(lambda: s.keys("Right"), "Band and Channel column header"),
                        s.said)
        self.assertTrue(s.say_after(lambda: s.keys("KP_Enter"), "column 3 of 6"), s.said)
        self.assertIn("Band and Channel", " ".join(s.said))
        # The next row is read whole, the columns scrolled out of sight too.
        self.assertTrue(s.say_after(lambda: s.keys("Down"), "1002"), s.said)
        said = " ".join(s.said)
        for cell in ("70cm", "Desc two", "DL2XYZ Bob", "Hamburg", "Austria"):
            self.assertIn(cell, said)

    def test_every_focus_stop_tells_itself_apart(self):
        s = self.s
        s.send("#SYSPORT:10025", "#SERVERPORT:10024")
        overview = self.focus_walk("Overview page tab")
        self.assertTrue(s.say_after(lambda: s.keys("Right"), "Raspberry FRN Client page tab"),
                        s.said)
        s.quiet(0.4)
        settings = self.focus_walk("Raspberry FRN Client page tab")
        said = "\n".join(settings)
        self.assertIn("Sysmanager port", said)
        self.assertIn("Server port", said)
        for stops in (overview, settings):
            blank = [n for n, stop in enumerate(stops) if not stop]
            self.assertFalse(blank, f"stops {blank} said nothing: {stops}")
            doubles = {stop for stop in stops if stops.count(stop) > 1}
            self.assertFalse(doubles, stops)

    def test_alerts_window_speaks_every_control(self):
        s = self.s
        self.assertTrue(s.say_after(lambda: s.keys("alt+a"), "Alerts"), s.said)
        s.quiet(0.5)
        stops = []
        for _ in range(30):
            mark = s.mark()
            s.keys("Tab")
            s.quiet(0.5)
            stops.append(" ".join(s.spoken(mark)))
            if len(stops) > 1 and stops[-1] == stops[0]:
                break
        else:
            self.fail(f"Tab never came round in the Alerts window: {stops}")
        cycle = stops[:-1]
        said = "\n".join(cycle)
        for event in ("private message", "watch word", "station", "FRN client"):
            for switch in ("Notify", "Sound", "Test"):
                self.assertRegex(said, f"{switch}: [^\n]*{event}", cycle)
        self.assertIn("Watch list", said)
        self.assertIn("Remove log files older than", said)
        blank = [n for n, stop in enumerate(cycle) if not stop]
        self.assertFalse(blank, f"stops {blank} said nothing: {cycle}")
        doubles = {stop for stop in cycle if cycle.count(stop) > 1}
        self.assertFalse(doubles, cycle)
        # Escape goes back to the main window: Orca names its title or the
        # control that has the focus there, and nothing of the Alerts window.
        mark = s.mark()
        self.assertTrue(s.say_after(lambda: s.keys("Escape"), ""), s.said)
        s.quiet(0.5)
        back = " ".join(s.spoken(mark))
        self.assertNotIn("Notify:", back)
        self.assertNotIn("Watch list", back)


if __name__ == "__main__":
    OrcaTest.binary = sys.argv[1]
    report = io.StringIO()
    result = unittest.TextTestRunner(stream=report, verbosity=2).run(OrcaTest(sys.argv[2]))
    if result.skipped and result.wasSuccessful():
        print(f"Orca cannot start here, skipped: {result.skipped[0][1]}")
        sys.exit(77)
    print(report.getvalue(), end="")
    sys.exit(0 if result.wasSuccessful() else 1)
