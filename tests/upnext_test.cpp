/*
 * Tests the up-next calendar code all the way from feed text to a page's answer. Reading turns
 * iCalendar text into the occurrences of a seven-day window from a given now, handling overrides,
 * exceptions, expansion limits, sorting, a cap of fifty and cleaned titles. rule_occurrences is
 * checked against the recurrence library, a day-by-day listing and a reference expander written
 * here. Address normalising, cache keys, the JSON cache file, the initial state and the view come
 * next. The last fixture drives an Agenda through poll, apply and its thread, using a fake clock
 * and a fake fetcher whose reply and hook share one mutex with the recorded events.
 */
#include "upnext.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fakes/fake_clock.hpp"
#include "ics.hpp"
#include "shell/app.hpp"
#include "support/test_support.hpp"
#include "util/files.hpp"

namespace {

using testing_support::DiagCapture;
using testing_support::TempDir;
using upnext::Event;
using upnext::Millis;

// Times are epoch milliseconds throughout, so an hour is 3 600 000 and a day is 24 of them.
constexpr Millis hour = 3600000;
constexpr Millis day = 24 * hour;

// Converts a wall time with no zone given, which these tests treat as UTC. Every expected instant
// below is built this way; for example, utc(2024, 1, 14, 23) is Berlin's midnight on the 15th.
Millis utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    return *zones::from_local({y, m, d}, {h, mi, 0}, nullptr);
}

// The zone found here stands for this PC's own zone when reading.
zones::Zone zone(const char* name) { return zones::find_zone(name); }

// Wraps event text in the calendar envelope, using the CRLF line ends of the feed format.
std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

// Monday 15 January 2024, midnight UTC; the window runs to the 22nd.
const Millis monday = utc(2024, 1, 15);

// Turns milliseconds into a system-clock time point, the form the fake clock is set with.
std::chrono::system_clock::time_point at(Millis ms) {
    return std::chrono::system_clock::time_point{std::chrono::milliseconds(ms)};
}

// Holds what one read gave: its events, plus every diagnostic line captured while it ran, so tests
// can compare the exact report texts.
struct Reading {
    std::vector<Event> events;
    std::vector<std::string> lines;
};

// Each call gets a fresh Memory, so reports made once or only on change start anew and one read
// can't silence the next. A failed read fails the test and yields no events.
Reading read(const std::string& text, Millis now = monday, const char* local = "Europe/London",
             const upnext::Limits& limits = {}) {
    DiagCapture capture;
    upnext::Memory memory;
    auto events = upnext::read(text, now, memory, zone(local), limits);
    EXPECT_TRUE(events) << (events ? "" : events.error().text);
    return {events ? *events : std::vector<Event>{}, capture.lines()};
}

std::vector<Millis> starts(const std::vector<Event>& events) {
    std::vector<Millis> out;
    for (const auto& e : events) out.push_back(e.start);
    return out;
}

// This is the single line expected when exactly one event is left out; the hostile-rule cases
// compare against it.
const std::string left_out_1 = "Left out 1: events of the calendar feed that Mirevane can't read.\n";

// ---- the reader's occurrences --------------------------------------------------------

TEST(UpnextRead, AllDayEventsSpanThisPcsMidnights) {
    // In January Berlin is an hour ahead of UTC, so each local midnight is 23:00 UTC the day
    // before. Trip's end date is exclusive, and Day, having no end, lasts one day. Trip began
    // before now but still shows because it hasn't ended.
    const auto r =
        read(calendar(event("UID:a\r\nSUMMARY:Trip\r\nDTSTART;VALUE=DATE:20240115\r\nDTEND;VALUE=DATE:20240117\r\n") +
                      event("UID:b\r\nSUMMARY:Day\r\nDTSTART;VALUE=DATE:20240116\r\n") +
                      event("UID:c\r\nSUMMARY:Week\r\nDTSTART;VALUE=DATE:20240118\r\nDURATION:P1DT1S\r\n")),
             monday, "Europe/Berlin");
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], (Event{"Trip", utc(2024, 1, 14, 23), utc(2024, 1, 16, 23), true}));
    EXPECT_EQ(r.events[1], (Event{"Day", utc(2024, 1, 15, 23), utc(2024, 1, 16, 23), true}));
    // One day and one second ends partway through the 19th, so the end is carried to the next
    // local midnight, two days after the start.
    EXPECT_EQ(r.events[2], (Event{"Week", utc(2024, 1, 17, 23), utc(2024, 1, 19, 23), true}));  // rounded up to 2 days
    EXPECT_TRUE(r.lines.empty());
}

TEST(UpnextRead, TimedEventWithoutEndLastsAnInstant) {
    // Past has no end and started an hour before now, so it is an instant already over and is
    // dropped. Running started at the same moment but lasts until 01:00, so it stays. Backwards
    // ends before it starts and comes back with its end equal to its start. Results are sorted by
    // start.
    const auto r = read(calendar(event("SUMMARY:Past\r\nDTSTART:20240114T230000Z\r\n") +
                                 event("SUMMARY:Soon\r\nDTSTART:20240115T010000Z\r\n") +
                                 event("SUMMARY:Running\r\nDTSTART:20240114T230000Z\r\nDURATION:PT2H\r\n") +
                                 event("SUMMARY:Backwards\r\nDTSTART:20240115T100000Z\r\nDTEND:20240115T090000Z\r\n")));
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], (Event{"Running", utc(2024, 1, 14, 23), utc(2024, 1, 15, 1), false}));
    EXPECT_EQ(r.events[1], (Event{"Soon", utc(2024, 1, 15, 1), utc(2024, 1, 15, 1), false}));
    EXPECT_EQ(r.events[2], (Event{"Backwards", utc(2024, 1, 15, 10), utc(2024, 1, 15, 10), false}));
}

TEST(UpnextRead, FloatingTimesAreThisPcsTimes) {
    // A start with neither Z nor TZID is floating: 10:00 in Tokyo, nine hours ahead, is 01:00 UTC.
    const auto r = read(calendar(event("SUMMARY:Call\r\nDTSTART:20240115T100000\r\n")), monday, "Asia/Tokyo");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].start, utc(2024, 1, 15, 1));
}

TEST(UpnextRead, OverridesReplaceCancelAndAdd) {
    // The series runs daily at 10:00 UTC from the first of January, so before any overrides the
    // window from Monday the 15th holds seven occurrences.
    const std::string daily =
        "UID:d\r\nSUMMARY:Stand-up\r\nDTSTART:20240101T100000Z\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n";
    const auto r = read(
        calendar(event(daily) +
                 event("UID:d\r\nRECURRENCE-ID:20240116T100000Z\r\nSUMMARY:Moved\r\nDTSTART:"
                       "20240116T140000Z\r\nDURATION:PT15M\r\n") +
                 event("UID:d\r\nRECURRENCE-ID:20240117T100000Z\r\nSTATUS:CANCELLED\r\nDTSTART:20240117T100000Z\r\n") +
                 event("UID:d\r\nRECURRENCE-ID:20240118T090000Z\r\nSUMMARY:Extra\r\nDTSTART:20240118T090000Z\r\n")));
    // The 16th moves to 14:00 and the 17th is cancelled. The 18th's override names 09:00, which is
    // not an occurrence of the series, so it is added and the 18th at 10:00 stays. The 22nd at
    // 10:00 lies past the window's end.
    EXPECT_EQ(starts(r.events), (std::vector<Millis>{utc(2024, 1, 15, 10), utc(2024, 1, 16, 14), utc(2024, 1, 18, 9),
                                                     utc(2024, 1, 18, 10), utc(2024, 1, 19, 10), utc(2024, 1, 20, 10),
                                                     utc(2024, 1, 21, 10)}));
    EXPECT_EQ(r.events[1].title, "Moved");
    EXPECT_TRUE(r.lines.empty());
}

TEST(UpnextRead, CancelledMasterKeepsItsOwnOverrides) {
    // The master is cancelled, so its own occurrences are gone, but the override for its UID on
    // the 18th, moved to 15:00, is kept.
    const auto r =
        read(calendar(event("UID:w\r\nSTATUS:CANCELLED\r\nDTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\n") +
                      event("UID:w\r\nRECURRENCE-ID:20240118T100000Z\r\nDTSTART:20240118T150000Z\r\nSUMMARY:Kept\r\n") +
                      // An override without a UID matches no master.
                      event("RECURRENCE-ID:20240119T100000Z\r\nDTSTART:20240119T100000Z\r\nSUMMARY:Loose\r\n") +
                      event("DTSTART:20240119T100000Z\r\nSUMMARY:Loose\r\nRRULE:FREQ=DAILY;COUNT=1\r\n")));
    // The loose override is read as a plain event at 10:00 on the 19th. The one-occurrence series
    // with the same title and time duplicates it, leaving two events.
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].title, "Kept");
    EXPECT_EQ(r.events[1].title, "Loose");  // the same occurrence twice is listed once
}

TEST(UpnextRead, ExceptionsAndRuleEnds) {
    // Each case gives a series' extra lines, the zone this PC is taken to be in, and the starts
    // expected in the window.
    struct Case {
        const char* name;
        std::string lines;
        const char* local;
        std::vector<Millis> starts;
    };
    // COUNT=20 from the first ends on the 20th, and the excluded 16th and 17th still count toward
    // those twenty. COUNT=3 from the 15th gives the 15th to the 17th before the 16th is excluded.
    // The weekly rule's third occurrence, Monday the 22nd, is past the window. The Windows zone
    // name gives a time an hour ahead of UTC, as the expected 09:00 shows.
    const Case cases[] = {
        {"exdate with a zone, bad piece skipped",
         "DTSTART;TZID=Europe/Berlin:20240101T100000\r\nRRULE:FREQ=DAILY;COUNT=20\r\n"
         "EXDATE;TZID=Europe/Berlin:20240116T100000,nonsense,20240117T100000\r\n",
         "Europe/London",
         {utc(2024, 1, 15, 9), utc(2024, 1, 18, 9), utc(2024, 1, 19, 9), utc(2024, 1, 20, 9)}},
        {"until as a date includes that day; unknown parts are dropped",
         "DTSTART:20240110T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240117;X-FOO=1\r\n",
         "Europe/London",
         {utc(2024, 1, 15, 10), utc(2024, 1, 16, 10), utc(2024, 1, 17, 10)}},
        {"count is counted before exceptions",
         "DTSTART:20240115T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEXDATE:20240116T100000Z\r\n",
         "Europe/London",
         {utc(2024, 1, 15, 10), utc(2024, 1, 17, 10)}},
        // 10:00 in Tokyo is 01:00 UTC: an UNTIL of 05:00 UTC on the 16th keeps the 16th.
        {"utc until against a floating start compares instants",
         "DTSTART:20240110T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240116T050000Z\r\n",
         "Asia/Tokyo",
         {utc(2024, 1, 15, 1), utc(2024, 1, 16, 1)}},
        {"lower-case rule text",
         "DTSTART:20240115T100000Z\r\nRRULE:freq=weekly;byday=mo,we;count=3\r\n",
         "Europe/London",
         {utc(2024, 1, 15, 10), utc(2024, 1, 17, 10)}},
        {"windows zone name",
         "DTSTART;TZID=W. Europe Standard Time:20240115T100000\r\nRRULE:FREQ=DAILY;INTERVAL=3\r\n",
         "Europe/London",
         {utc(2024, 1, 15, 9), utc(2024, 1, 18, 9), utc(2024, 1, 21, 9)}},
        {"all-day exceptions at local midnight",
         "DTSTART;VALUE=DATE:20240115\r\nRRULE:FREQ=DAILY;COUNT=4\r\nEXDATE;VALUE=DATE:20240116\r\n",
         "Europe/Berlin",
         {utc(2024, 1, 14, 23), utc(2024, 1, 16, 23), utc(2024, 1, 17, 23)}},
    };
    // Every case's event gets the same UID and title, so only its own lines vary. No case may
    // report anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(calendar(event("UID:x\r\nSUMMARY:S\r\n" + c.lines)), monday, c.local);
        EXPECT_EQ(starts(r.events), c.starts);
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST(UpnextRead, ZonedSeriesKeepsItsLocalTimeOverTheClockChange) {
    // A Thursday now puts the window across Berlin's clock change at the end of March.
    const Millis thursday = utc(2024, 3, 28);
    // The series is weekly at 10:00 Berlin time from the 18th: 09:00 UTC before the change and
    // 08:00 UTC after it, so it follows local time rather than a fixed UTC step. Monday the 25th
    // lies before the window.
    const auto r = read(calendar(event("DTSTART;TZID=Europe/Berlin:20240318T100000\r\nRRULE:FREQ=WEEKLY\r\n") +
                                 event("DTSTART;TZID=Europe/Berlin:20240331T023000\r\n")),
                        thursday);
    // 31 March 02:30 doesn't happen in Berlin: 03:30 CEST. Monday 1 April 10:00 CEST is 08:00 UTC.
    EXPECT_EQ(starts(r.events), (std::vector<Millis>{utc(2024, 3, 31, 1, 30), utc(2024, 4, 1, 8)}));
}

// A series without COUNT costs the same however long ago it began; one with COUNT is
// counted from its start, however far back that lies.
TEST(UpnextRead, LongRunningSeriesAreShownWhateverTheirAge) {
    // Builds thirty separate series, one per minute from 09:00 to 09:29 on Saturday 6 January
    // 1990, all with the same rule, so the reader faces many old series at once.
    const auto saturdays = [](const std::string& rule) {
        std::string out;
        for (int i = 0; i < 30; ++i)
            out += event("SUMMARY:Sat " + std::to_string(i) + "\r\nDTSTART:19900106T09" + (i < 10 ? "0" : "") +
                         std::to_string(i) + "00Z\r\nRRULE:" + rule + "\r\n");
        return out;
    };
    struct Case {
        const char* name;
        std::string body;
        Millis now;
        std::size_t events;
    };
    // Counts are occurrences in the seven-day window: a daily rule gives 7 and weekdays give 5.
    // The every-minute rule stops at the fifty kept. For the every-other-week rule, the window's
    // week is a counted one, giving its Monday and Friday. The second Tuesday of February 2024 is
    // the 13th.
    const Case cases[] = {
        // Monday 12 February 2024: Saturday the 17th and Tuesday the 13th are in the window.
        {"thirty saturday series and a monthly one since 1990",
         saturdays("FREQ=DAILY;BYDAY=SA") +
             event("SUMMARY:Second Tuesday\r\nDTSTART:19900109T100000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=2TU\r\n"),
         utc(2024, 2, 12), 31},
        {"daily at nine written by the hour since 2019",
         event("DTSTART:20190105T090000Z\r\nRRULE:FREQ=HOURLY;BYHOUR=9\r\n"), monday, 7},
        {"daily at nine written by the minute since 2022",
         event("DTSTART:20220115T090000Z\r\nRRULE:FREQ=MINUTELY;BYHOUR=9;BYMINUTE=0\r\n"), monday, 7},
        {"daily for ten years", event("DTSTART:20140115T100000Z\r\nRRULE:FREQ=DAILY\r\n"), monday, 7},
        {"weekly by weekdays every other week since 1995",
         event("DTSTART:19950109T100000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR\r\n"), monday, 2},
        {"monthly on the fifteenth since 1980",
         event("DTSTART:19800115T100000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=15\r\n"), monday, 1},
        {"every minute since a year ago", event("DTSTART:20230115T100000Z\r\nRRULE:FREQ=MINUTELY\r\n"), monday, 50},
        // 2014-01-15 plus 3652 days is the window's Monday: the last three of 3655 are in it.
        {"count since 2014", event("DTSTART:20140115T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3655\r\n"), monday, 3},
        // Every series with a count shows while the budget and the deadline hold.
        {"thirty series of 3000 saturdays since 1990", saturdays("FREQ=DAILY;BYDAY=SA;COUNT=3000"), utc(2024, 2, 12),
         30},
        {"3000 days at nine written by the hour since 2019",
         event("DTSTART:20190105T090000Z\r\nRRULE:FREQ=HOURLY;BYHOUR=9;COUNT=3000\r\n"), monday, 7},
        {"3000 weekdays at nine written by the minute since 2015",
         event("DTSTART:20150105T090000Z\r\nRRULE:FREQ=MINUTELY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9;BYMINUTE=0;"
               "COUNT=3000\r\n"),
         monday, 5},
        // Yesterday, today and the next three days.
        {"five days at nine written by the second from yesterday",
         event("DTSTART:20240114T090000Z\r\nRRULE:FREQ=SECONDLY;BYHOUR=9;BYMINUTE=0;BYSECOND=0;COUNT=5\r\n"), monday,
         4},
        // The 29th of February 2024, the 31st of forty, sought day by day since 1904.
        {"forty leap days since 1904",
         event("DTSTART:19040229T090000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;COUNT=40\r\n"), utc(2024, 2, 26),
         1},
    };
    // Each case must give its count with no left-out report, so a series' age must not spend the
    // budget or the deadline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(calendar(c.body), c.now);
        EXPECT_EQ(r.events.size(), c.events);
        EXPECT_TRUE(r.lines.empty());
    }
}

// Series that gave wrong times, repeats or nothing, read as this PC in Berlin would at noon
// UTC on Wednesday 15 January 2025; the expected times were worked out from the standard.
TEST(UpnextRead, SeriesGiveTheirRulesTimes) {
    // Now is noon UTC on Wednesday 15 January 2025, read in Berlin. An event counts as over only
    // once its end has passed.
    const Millis now = utc(2025, 1, 15, 12);
    // Builds a January 2025 UTC time, with optional seconds added as milliseconds.
    const auto at = [](unsigned d, int h, int mi, int sec = 0) { return utc(2025, 1, d, h, mi) + sec * 1000; };
    std::string forty;
    // Forty identical series run daily at 09:00, written every second hour from 2010 with 6000
    // occurrences, so each still runs in 2025. They differ only by title.
    for (int i = 0; i < 40; ++i)
        forty += event("SUMMARY:S" + std::to_string(i) +
                       "\r\nDTSTART:20100101T090000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=2;BYHOUR=9;COUNT=6000\r\n");
    // The first field lists only the leading starts, so cases capped at fifty are judged by where
    // they begin.
    struct Case {
        const char* name;
        std::string body;
        std::size_t events;
        std::vector<Millis> first;  // the first starts, in order
    };
    // Every fifth hour and every 24 hours meet every 120 hours. The 20th is 385 days, or 77
    // five-day steps, after 1 January 2024. The 15th's 09:00 is an instant before now, so the 20th
    // is the only one. In the 45-minute case, 12:00 today is 64 980 minutes, 1 444 steps, after
    // the start; it lasts until 12:30, so it is still under way.
    const Case cases[] = {
        {"every fifth day, by the hour",
         event("DTSTART:20240101T090000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=5;BYHOUR=9\r\n"),
         1,
         {at(20, 9, 0)}},
        {"the last of three weekdays",
         event("DTSTART:20250103T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1\r\n"),
         1,
         {at(17, 10, 0)}},
        {"the second of three times a day, 2000 of them since 2022",
         event("DTSTART:20220101T120000Z\r\nDTEND:20220101T130000Z\r\nRRULE:FREQ=DAILY;BYHOUR=9,12,17;BYSETPOS=2;"
               "COUNT=2000\r\n"),
         7,
         {at(15, 12, 0), at(16, 12, 0), at(17, 12, 0)}},
        {"every 45 minutes within working hours",
         event("DTSTART:20241201T090000Z\r\nDTEND:20241201T093000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=45;"
               "BYHOUR=9,10,11,12,13,14,15,16\r\n"),
         50,
         {at(15, 12, 0), at(15, 12, 45), at(15, 13, 30), at(15, 14, 15)}},
        {"every seven minutes within an hour",
         event("DTSTART:20241201T090000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=7;BYHOUR=9\r\n"),
         50,
         {at(16, 9, 1), at(16, 9, 8), at(16, 9, 15), at(16, 9, 22), at(16, 9, 29), at(16, 9, 36), at(16, 9, 43),
          at(16, 9, 50), at(16, 9, 57), at(17, 9, 3)}},
        {"two hours apart at two times each, six of them",
         event("DTSTART:20250115T170000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=2;BYHOUR=9,17;BYMINUTE=0,30;COUNT=6\r\n"),
         6,
         {at(15, 17, 0), at(15, 17, 30), at(16, 9, 0), at(16, 9, 30), at(16, 17, 0), at(16, 17, 30)}},
        // 180 before today, today's 60 over, the last 60 tomorrow.
        {"each second of a minute a day, 300 of them",
         event("DTSTART:20250112T090000Z\r\nRRULE:FREQ=SECONDLY;BYHOUR=9;BYMINUTE=0;COUNT=300\r\n"),
         50,
         {at(16, 9, 0, 0), at(16, 9, 0, 1), at(16, 9, 0, 2)}},
        // About 22 800 taken before the window.
        {"each minute of an hour a day, 30000 of them",
         event("DTSTART:20240101T090000Z\r\nRRULE:FREQ=MINUTELY;BYHOUR=9;COUNT=30000\r\n"),
         50,
         {at(16, 9, 0), at(16, 9, 1)}},
        {"forty series of 6000 days since 2010 written by the hour", forty, 50, {at(16, 9, 0), at(16, 9, 0)}},
        {"by the second on the minute, the leap second left out",
         event("DTSTART:20250115T130015Z\r\nRRULE:FREQ=SECONDLY;BYSECOND=0,60\r\n"),
         50,
         {at(15, 13, 1), at(15, 13, 2), at(15, 13, 3)}},
        {"daily on the minute, the leap second left out",
         event("DTSTART:20250110T090000Z\r\nRRULE:FREQ=DAILY;BYSECOND=60,0\r\n"),
         7,
         {at(16, 9, 0), at(17, 9, 0)}},
    };
    // In the seven-minute case, 09:00 on the 16th is 66 240 minutes after the start, six past a
    // multiple of seven, so the first is 09:01. On the 17th 09:00 is four past a multiple, giving
    // 09:03. In the 30000 case, 381 days of 60 minutes come before the window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(calendar(c.body), now, "Europe/Berlin");
        EXPECT_TRUE(r.lines.empty());
        ASSERT_EQ(r.events.size(), c.events);
        const auto got = starts(r.events);
        EXPECT_EQ(std::vector<Millis>(got.begin(), got.begin() + std::ptrdiff_t(c.first.size())), c.first);
        // Events equal in title, start, end and allDay would be one event listed twice. The forty
        // series share times but not titles, so no two neighbours may be equal.
        for (std::size_t i = 1; i < r.events.size(); ++i) EXPECT_FALSE(r.events[i] == r.events[i - 1]);
    }
    // All forty series are there: each of their seven days is one of the 280.
    upnext::Limits all;
    // Raising the answered cap past fifty shows what the cap hid: forty series times seven days.
    all.answered = 1000;
    EXPECT_EQ(read(calendar(forty), now, "Europe/Berlin", all).events.size(), 280u);
}

TEST(UpnextRead, HostileRulesEndOrAreCounted) {
    // counted says whether the event must be reported as left out. Either way it yields no events.
    struct Case {
        const char* name;
        std::string lines;
        bool counted;
    };
    // Yearly on 30 February is counted, while the daily, by-minute and by-second searches for that
    // day are not. Only the leap second is counted, and so are rule errors such as a missing or
    // unknown frequency, COUNT with UNTIL, a zero interval and a million minutes begun a year
    // back. A long interval, a far start, or a start in the last second of year 9999 simply finds
    // nothing.
    const Case cases[] = {
        {"never matches, refused", "DTSTART:20240101T100000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n", true},
        // The leap second is no time a clock here shows: with no other second, no time is left.
        {"only the leap second, by the second", "DTSTART:20240115T130015Z\r\nRRULE:FREQ=SECONDLY;BYSECOND=60\r\n",
         true},
        {"only the leap second, daily", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=DAILY;BYSECOND=60\r\n", true},
        // Its search passes the months and days it can't match at once: nothing to count.
        {"never matches by the second, a year back",
         "DTSTART:20230115T100000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n", false},
        {"never matches by the minute, days back",
         "DTSTART:20240110T100000Z\r\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\r\n", false},
        {"by the minute with a count, a year back", "DTSTART:20230115T100000Z\r\nRRULE:FREQ=MINUTELY;COUNT=1000000\r\n",
         true},
        {"no frequency", "DTSTART:20240110T100000Z\r\nRRULE:COUNT=3\r\n", true},
        {"unknown frequency", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=FORTNIGHTLY\r\n", true},
        {"count and until", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3;UNTIL=20240201\r\n", true},
        {"unreadable until", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=DAILY;UNTIL=soon\r\n", true},
        {"zero interval", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n", true},
        {"interval past the library's range", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=2147483647\r\n",
         true},
        {"long interval", "DTSTART:20240110T100000Z\r\nRRULE:FREQ=YEARLY;INTERVAL=30000\r\n", false},
        {"never matches, from year 0", "DTSTART:00000101T000000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\n",
         false},
        {"start in the last second of year 9999", "DTSTART:99991231T235959\r\nRRULE:FREQ=SECONDLY\r\n", false},
        {"start far ahead", "DTSTART:21000101T000000\r\nRRULE:FREQ=SECONDLY\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read(calendar(event(c.lines)));
        EXPECT_TRUE(r.events.empty());
        // A counted case gives exactly the one left-out line; the others give none at all.
        EXPECT_EQ(r.lines, c.counted ? std::vector<std::string>{left_out_1} : std::vector<std::string>{});
    }
}

TEST(UpnextRead, LimitsBoundTheExpansion) {
    // A and B run daily from the 5th at 10:00 and 11:00, and C is one event on the 15th. Each
    // series is examined nine times against the limits.
    const std::string two_series = calendar(event("SUMMARY:A\r\nDTSTART:20240105T100000Z\r\nRRULE:FREQ=DAILY\r\n") +
                                            event("SUMMARY:B\r\nDTSTART:20240105T110000Z\r\nRRULE:FREQ=DAILY\r\n") +
                                            event("SUMMARY:C\r\nDTSTART:20240115T120000Z\r\n"));
    struct Case {
        const char* name;
        upnext::Limits limits;
        std::size_t events;
        std::uint64_t left_out;
    };
    // Each series takes nine: one the day before the window, seven in it, one at its end.
    upnext::Limits per_master;
    // Five examinations per series is fewer than the nine each needs, so A and B are both left out
    // whole and only C shows.
    per_master.examined_per_master = 5;
    // A's nine leave six for B, short of its nine, so only A's seven events show and two masters
    // are left out.
    upnext::Limits per_fetch;
    per_fetch.examined_per_fetch = 15;  // B runs out, and C finds nothing left
    // Eighteen covers exactly A's and B's nine each, which give their fourteen events.
    upnext::Limits spent_by_series;
    spent_by_series.examined_per_fetch = 18;  // A and B take all of it, C is left out
    upnext::Limits kept;
    // Keeping two per series trims A and B to two events each without counting them as left out,
    // so five show.
    kept.kept_per_master = 2;
    upnext::Limits no_time;
    // A deadline already passed stops every master, so all three are left out and nothing shows.
    no_time.time = std::chrono::seconds{-1};
    upnext::Limits answered;
    // The answered cap cuts the sorted list to five without counting anything as left out.
    answered.answered = 5;
    const Case cases[] = {
        {"defaults", {}, 15, 0},         {"per master", per_master, 1, 2},
        {"per fetch", per_fetch, 7, 2},  {"per fetch, spent before a single event", spent_by_series, 14, 1},
        {"kept per master", kept, 5, 0}, {"deadline passed", no_time, 0, 3},
        {"answered", answered, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zones::Unresolved unresolved;
        // Parsing here lets expand be called directly and its left-out count be read as a number
        // rather than from report lines.
        const auto parsed = ics::parse(two_series, unresolved);
        ASSERT_TRUE(parsed);
        std::uint64_t left_out = 0;
        const auto events = upnext::expand(*parsed, monday, zone("Europe/London"), c.limits, left_out);
        EXPECT_EQ(events.size(), c.events);
        EXPECT_EQ(left_out, c.left_out);
    }
}

// Only occurrences taken use the budget: the days a search passes without finding one don't.
TEST(UpnextRead, PeriodsWithoutAnOccurrenceDontCountAgainstTheBudget) {
    // The 16th, looked for day by day from the 5th to a day past the window: one occurrence each.
    const std::string two_series =
        calendar(event("SUMMARY:A\r\nDTSTART:20240105T100000Z\r\nRRULE:FREQ=DAILY;BYMONTHDAY=16;COUNT=9\r\n") +
                 event("SUMMARY:B\r\nDTSTART:20240105T110000Z\r\nRRULE:FREQ=DAILY;BYMONTHDAY=16;COUNT=9\r\n"));
    // Parsed once and expanded per case with different limits. Each series' only January
    // occurrence is the 16th, inside the window.
    zones::Unresolved unresolved;
    const auto parsed = ics::parse(two_series, unresolved);
    ASSERT_TRUE(parsed);
    struct Case {
        const char* name;
        std::uint64_t per_fetch;
        std::uint64_t per_master;
        std::vector<std::string> titles;
        std::uint64_t left_out;
    };
    // With three in all, each series takes its 16th and B's further look still finds one unit
    // left. With two, B's further look comes after both units are used, so B is left out. With one
    // per series, the look each series makes after taking its 16th goes past its own limit, so
    // both are left out.
    const Case cases[] = {
        {"defaults", 2000000, 100000, {"A", "B"}, 0},
        {"three in all", 3, 2, {"A", "B"}, 0},
        {"two in all: spent when B asks for its second", 2, 2, {"A"}, 1},
        {"one each: taking it doesn't end the search", 4, 1, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upnext::Limits limits;
        limits.examined_per_fetch = c.per_fetch;
        limits.examined_per_master = c.per_master;
        std::uint64_t left_out = 0;
        std::vector<std::string> titles;
        for (const auto& e : upnext::expand(*parsed, monday, zone("Europe/London"), limits, left_out))
            titles.push_back(e.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(left_out, c.left_out);
    }
}

TEST(UpnextRead, SortsDeduplicatesAndKeepsFifty) {
    std::string body;
    // Events are written in reverse, E59 first. E_i falls on day 15 + i/10 at hour 10 + i%10, so
    // E0 is Monday 10:00, E49 is Friday 19:00 and E59 is Saturday the 20th at 19:00.
    for (int i = 59; i >= 0; --i) {
        char start[32];
        std::snprintf(start, sizeof start, "202401%02dT%02d0000Z", 15 + i / 10, 10 + i % 10);
        body += event("SUMMARY:E" + std::to_string(i) + "\r\nDTSTART:" + start + "\r\n");
    }
    body += event("SUMMARY:E0\r\nDTSTART:20240115T100000Z\r\n");  // a repeat
    const auto r = read(calendar(body));
    // The repeat of E0 is dropped, leaving sixty. The fifty soonest, E0 to E49, are kept in start
    // order.
    ASSERT_EQ(r.events.size(), 50u);
    EXPECT_EQ(r.events.front().title, "E0");
    EXPECT_EQ(r.events[1].title, "E1");
    EXPECT_EQ(r.events.back().title, "E49");

    // A floating day from midnight to midnight and an all-day date cover the same London instants,
    // so only allDay tells the two b events apart. The a event has the same times and is expected
    // first.
    const auto same = read(calendar(event("SUMMARY:b\r\nDTSTART:20240116T000000\r\nDTEND:20240117T000000\r\n") +
                                    event("SUMMARY:b\r\nDTSTART;VALUE=DATE:20240116\r\n") +
                                    event("SUMMARY:a\r\nDTSTART:20240116T000000\r\nDTEND:20240117T000000\r\n")));
    ASSERT_EQ(same.events.size(), 3u);  // equal but for allDay: both kept
    EXPECT_EQ(same.events[0].title, "a");
}

TEST(UpnextRead, TitlesAreCleanedAndCut) {
    // Titles are limited to 120 characters. Of 119 y, a blank and z, the cut at 120 ends on the
    // blank, which trimming then removes.
    const std::string long_title(200, 'x');
    // The escaped newline becomes a blank and the surrounding blanks are trimmed. In the third
    // title everything but the two words is removed or turned into a single blank between them.
    const auto r = read(calendar(event("DTSTART:20240115T100000Z\r\nSUMMARY: Meeting\\n(room 4) \r\n") +
                                 event("DTSTART:20240115T110000Z\r\nSUMMARY:" + long_title + "\r\n") +
                                 event("DTSTART:20240115T120000Z\r\nSUMMARY:\xE2\x80\xAE"
                                       "evil\xE2\x81\xA6\x01\tname\xC2\x9F\r\n") +
                                 event("DTSTART:20240115T130000Z\r\nSUMMARY:" + std::string(119, 'y') + " z\r\n")));
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[0].title, "Meeting (room 4)");
    EXPECT_EQ(r.events[1].title, std::string(120, 'x'));
    EXPECT_EQ(r.events[2].title, "evil name");
    EXPECT_EQ(r.events[3].title, std::string(119, 'y'));  // cut after the blank, trimmed again
}

TEST(UpnextRead, ReportsZonesOnceAndLeftOutCountsWhenTheyChange) {
    // All six reads share one Memory, which is what lets reports be made once or only on change.
    DiagCapture capture;
    upnext::Memory memory;
    const auto london = zone("Europe/London");
    const std::string zoned = event("DTSTART;TZID=Mars/Olympus:20240115T100000\r\n");
    const std::string broken = event("SUMMARY:no start\r\n");
    const auto feed = [&](int broken_count) {
        std::string body = zoned;
        for (int i = 0; i < broken_count; ++i) body += broken;
        return calendar(body);
    };
    // The left-out counts are 3, 3, 3, 0, 0, 3. The unknown zone is reported only on the first
    // read. The left-out line appears on the first and the sixth reads, where the count changes to
    // 3; repeats and falling to 0 say nothing.
    for (const int count : {3, 3, 3, 0, 0, 3}) ASSERT_TRUE(upnext::read(feed(count), monday, memory, london));
    // Text that isn't a calendar fails the read and leaves the remembered count at 3.
    ASSERT_FALSE(upnext::read("<html>", monday, memory, london));
    EXPECT_EQ(memory.last_left_out, 3u);
    EXPECT_EQ(
        capture.lines(),
        (std::vector<std::string>{
            "The calendar feed has a time zone Mirevane doesn't know, Mars/Olympus; its times are read as this PC's.\n",
            "Left out 3: events of the calendar feed that Mirevane can't read.\n",
            "Left out 3: events of the calendar feed that Mirevane can't read.\n"}));
}

TEST(UpnextRead, BadInputReadsWithoutTrouble) {
    // The 30 February start and the event without a start are the two left out. The unknown,
    // path-shaped zone is only reported and its event is read in this PC's time. The event with an
    // unreadable end is still listed.
    const auto r =
        read(calendar(event("DTSTART:20240230T100000Z\r\n") +
                      event("DTSTART;TZID=../../etc/passwd:20240115T100000\r\n") + event("SUMMARY:no start\r\n") +
                      event("SUMMARY:bad end\r\nDTSTART:20240115T100000Z\r\nDTEND:99999999T999999\r\n")));
    EXPECT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"The calendar feed has a time zone Mirevane doesn't know, ../../etc/passwd; "
                                        "its times are read as this PC's.\n",
                                        "Left out 2: events of the calendar feed that Mirevane can't read.\n"}));
}

// The shortcuts for common rule shapes must give exactly what the recurrence library gives.
TEST(UpnextRuleOccurrences, ShortcutsAgreeWithTheLibrary) {
    // A fixed seed makes the random rules the same on every run, so a failure can be reproduced.
    std::mt19937 random(20240115);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    // Every frequency appears with intervals one to four, followed by weekly, monthly and yearly
    // rules with random BY parts and two yearly rules that can never match.
    const char* freqs[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    std::vector<std::string> rules;
    for (const char* freq : freqs) {
        for (int interval = 1; interval <= 4; ++interval)
            rules.push_back(std::string("FREQ=") + freq + ";INTERVAL=" + std::to_string(interval));
    }
    for (int i = 0; i < 60; ++i) {
        std::string byday;
        for (int d = 0; d < 7; ++d)
            if (pick(0, 2) == 0) byday += std::string(byday.empty() ? "" : ",") + days[d];
        if (byday.empty()) byday = days[pick(0, 6)];
        // The library misplaces the weeks for some other week starts, and for a single weekday
        // every few weeks; those cases have their own test.
        const bool several = byday.find(',') != std::string::npos;
        // WKST is added only when several weekdays are named, and only as SU or MO, the first two
        // entries of days.
        rules.push_back("FREQ=WEEKLY;INTERVAL=" + std::to_string(pick(1, 3)) + ";BYDAY=" + byday +
                        (several && pick(0, 1) ? std::string(";WKST=") + days[pick(0, 1)] : std::string()));
    }
    for (int i = 0; i < 40; ++i) {
        std::string monthdays;
        for (int k = pick(1, 3); k > 0; --k)
            monthdays += std::string(monthdays.empty() ? "" : ",") + std::to_string(pick(1, 31));
        rules.push_back("FREQ=MONTHLY;INTERVAL=" + std::to_string(pick(1, 3)) + ";BYMONTHDAY=" + monthdays);
    }
    for (int i = 0; i < 30; ++i) {
        std::string months;
        for (int k = pick(1, 3); k > 0; --k)
            months += std::string(months.empty() ? "" : ",") + std::to_string(pick(1, 12));
        std::string rule = "FREQ=YEARLY;INTERVAL=" + std::to_string(pick(1, 2)) + ";BYMONTH=" + months;
        if (pick(0, 1)) rule += ";BYMONTHDAY=" + std::to_string(pick(1, 31));
        rules.push_back(rule);
    }
    rules.push_back("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30");
    rules.push_back("FREQ=YEARLY;BYMONTH=4,6;BYMONTHDAY=31");
    // Starts fall on a month's last day, the leap day, the last second of a year, 31 March at
    // 01:30, a mid-year noon and a Sunday, since days of the month don't repeat in every month.
    const upnext::LocalTime starts[] = {
        {{2024, 1, 31}, {9, 30, 0}}, {{2024, 2, 29}, {0, 0, 0}},  {{2023, 12, 31}, {23, 59, 59}},
        {{2024, 3, 31}, {1, 30, 0}}, {{2025, 6, 15}, {12, 0, 0}}, {{2024, 1, 14}, {8, 0, 0}},
    };
    int compared = 0;
    for (const auto& rule : rules) {
        for (const auto& start : starts) {
            SCOPED_TRACE(rule + " from " + std::to_string(start.date.year) + "-" + std::to_string(start.date.month) +
                         "-" + std::to_string(start.date.day));
            // Each comparison is bounded to three years from the start's year and at most 300
            // occurrences.
            const upnext::LocalTime until{{start.date.year + 3, 1, 1}, {}};
            // False lets the shortcuts apply and true uses the library alone. The two must also
            // agree on whether the rule is refused.
            const auto fast = upnext::rule_occurrences(rule, start, until, 300, false);
            const auto slow = upnext::rule_occurrences(rule, start, until, 300, true);
            ASSERT_EQ(fast.has_value(), slow.has_value());
            if (!fast) continue;
            EXPECT_TRUE(*fast == *slow) << fast->size() << " " << slow->size();
            ++compared;
        }
    }
    // 160 rules at six starts make 960 pairs; requiring more than 600 compared keeps refusals from
    // emptying the test.
    EXPECT_GT(compared, 600);
}

// A rule's NAME=value parts, in order.
std::vector<std::pair<std::string, std::string>> name_values(std::string_view rule) {
    // Splits on semicolons, then splits each part at its first equals sign.
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = 0; at <= rule.size();) {
        const auto end = std::min(rule.find(';', at), rule.size());
        const auto part = rule.substr(at, end - at);
        at = end + 1;
        const auto eq = part.find('=');
        out.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
    return out;
}

// What a rule of interval 1 whose BY parts only name units gives, straight from their meaning:
// every time from the start to `until` that its BY parts allow, the units finer
// than its frequency that no BY part names taken from the start.
std::vector<upnext::LocalTime> by_definition(std::string_view rule, const upnext::LocalTime& start,
                                             const upnext::LocalTime& until, std::size_t limit) {
    // Only frequencies up to DAILY are handled, which covers every rule of the test below. Their
    // index orders them from the finest.
    const std::vector<std::string> frequencies{"SECONDLY", "MINUTELY", "HOURLY", "DAILY"};
    const std::vector<std::string> weekdays{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::size_t frequency = 0;
    std::map<std::string, std::vector<int>> by;
    for (const auto& [name, value] : name_values(rule)) {
        if (name == "FREQ") {
            frequency = std::size_t(std::find(frequencies.begin(), frequencies.end(), value) - frequencies.begin());
            continue;
        }
        for (std::size_t from = 0; from <= value.size();) {
            const auto comma = std::min(value.find(',', from), value.size());
            const std::string item = value.substr(from, comma - from);
            from = comma + 1;
            // Weekdays become 0 for SU through 6 for SA, matching the C encoding of date::weekday
            // used below. WKST is skipped because a day-by-day listing doesn't depend on where
            // weeks begin.
            if (name == "BYDAY")
                by[name].push_back(int(std::find(weekdays.begin(), weekdays.end(), item) - weekdays.begin()));
            else if (name != "WKST")
                by[name].push_back(std::stoi(item));
        }
    }
    // A unit named by a BY part takes its listed values. Otherwise a unit at or above the
    // frequency's unit takes every value, and a finer one takes the start's own. For example,
    // FREQ=HOURLY;BYHOUR=0,23 from 09:30:00 gives hours 0 and 23 at minute 30, second 0.
    const auto units = [&](const char* name, std::size_t finest, int own, int count) {
        if (by.contains(name)) return by[name];
        std::vector<int> all;
        if (frequency > finest) return std::vector<int>{own};
        for (int i = 0; i < count; ++i) all.push_back(i);
        return all;
    };
    // A day passes a BY part that isn't given, or one whose list holds its value.
    const auto allows = [&](const char* name, int value) {
        return !by.contains(name) || std::find(by[name].begin(), by[name].end(), value) != by[name].end();
    };
    const auto hours = units("BYHOUR", 2, start.time.hour, 24);
    const auto minutes = units("BYMINUTE", 1, start.time.minute, 60);
    const auto seconds = units("BYSECOND", 0, start.time.second, 60);
    std::vector<upnext::LocalTime> out;
    // Walks day by day from the start's date. The nested loops emit times in order only because
    // every rule below lists its BY values ascending.
    for (date::sys_days day{date::year{start.date.year} / date::month{start.date.month} / date::day{start.date.day}};
         out.size() < limit; day += date::days{1}) {
        const date::year_month_day ymd{day};
        const zones::Date d{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
        // Comparing the tied dates ends the walk once it passes until's date.
        if (std::tie(d) > std::tie(until.date)) break;
        if (!allows("BYDAY", int(date::weekday{day}.c_encoding())) || !allows("BYMONTH", int(d.month)) ||
            !allows("BYMONTHDAY", int(d.day)))
            continue;
        for (const int h : hours)
            for (const int m : minutes)
                for (const int sec : seconds) {
                    const upnext::LocalTime t{d, {h, m, sec}};
                    const auto at = std::tie(t.date, t.time);
                    // Times on the start's day before the start are left out; for example, all but
                    // 23:59:59 on the last day of 2023. Anything past until is left out too.
                    if (at >= std::tie(start.date, start.time) && at <= std::tie(until.date, until.time) &&
                        out.size() < limit)
                        out.push_back(t);
                }
    }
    return out;
}

// Rules by the second, minute or hour whose BY parts fix every finer unit, and daily ones kept
// to weekdays, are stepped by the day or the week. The library itself, stepping them by their
// own frequency, leaves out some times of the start's first day, so their meaning is the judge.
TEST(UpnextRuleOccurrences, FinerRulesSteppedByACoarserPeriodKeepTheirMeaning) {
    // Rules by the second, minute or hour that fix every finer unit, plus daily rules kept to
    // weekdays. The WKST given with one daily rule is ignored by the listing.
    const char* const rules[] = {"FREQ=SECONDLY;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
                                 "FREQ=SECONDLY;BYHOUR=9,17;BYMINUTE=30;BYSECOND=15,45",
                                 "FREQ=SECONDLY;BYMINUTE=0;BYSECOND=0;BYDAY=MO",
                                 "FREQ=MINUTELY;BYHOUR=9;BYMINUTE=0,30;BYDAY=TU,SA",
                                 "FREQ=MINUTELY;BYMINUTE=15;BYMONTH=2",
                                 "FREQ=HOURLY;BYHOUR=0,23",
                                 "FREQ=HOURLY;BYHOUR=9;BYMONTHDAY=1,31",
                                 "FREQ=HOURLY;BYHOUR=8;BYDAY=SU,WE;BYMONTH=3,10",
                                 "FREQ=DAILY;BYDAY=SA",
                                 "FREQ=DAILY;BYDAY=MO,FR;WKST=SU",
                                 "FREQ=DAILY;BYDAY=TH;BYHOUR=6,18;BYMINUTE=5"};
    const upnext::LocalTime starts[] = {
        {{2024, 1, 31}, {9, 30, 0}}, {{2024, 2, 29}, {0, 0, 0}},  {{2023, 12, 31}, {23, 59, 59}},
        {{2024, 3, 31}, {1, 30, 0}}, {{2025, 6, 15}, {12, 0, 0}}, {{2024, 1, 14}, {8, 0, 0}},
    };
    for (const char* rule : rules) {
        for (const auto& start : starts) {
            SCOPED_TRACE(std::string(rule) + " from " + std::to_string(start.date.year) + "-" +
                         std::to_string(start.date.month) + "-" + std::to_string(start.date.day));
            const upnext::LocalTime until{{start.date.year + 3, 1, 1}, {}};
            // The stepped path must give exactly the day-by-day listing: up to 300 times within
            // three years.
            const auto stepped = upnext::rule_occurrences(rule, start, until, 300, false);
            ASSERT_TRUE(stepped);
            EXPECT_EQ(*stepped, by_definition(rule, start, until, 300));
        }
    }
}

// A search moved to a later period must give exactly what walking from the start gives
// from there on.
TEST(UpnextRuleOccurrences, SkippingAheadAgreesWithWalking) {
    struct Case {
        const char* rule;
        upnext::LocalTime start;
    };
    // Starts lie decades back, on a leap day and in a recent summer, so skipping crosses many
    // periods and leap years.
    const upnext::LocalTime long_ago{{1990, 1, 3}, {9, 30, 0}};
    const upnext::LocalTime leap_day{{2000, 2, 29}, {0, 0, 0}};
    const upnext::LocalTime last_summer{{2023, 6, 1}, {9, 30, 15}};
    const Case cases[] = {
        {"FREQ=DAILY;INTERVAL=5", long_ago},
        {"FREQ=DAILY;BYDAY=SA", long_ago},
        {"FREQ=DAILY;BYMONTH=1,7;BYDAY=MO", leap_day},
        {"FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,TH", long_ago},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,WE;WKST=SU", leap_day},
        {"FREQ=MONTHLY;BYDAY=2TU", long_ago},
        {"FREQ=MONTHLY;INTERVAL=2;BYDAY=-1FR", leap_day},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", long_ago},
        {"FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=31", long_ago},
        {"FREQ=MONTHLY;BYMONTHDAY=-1", leap_day},
        {"FREQ=YEARLY", long_ago},
        {"FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", leap_day},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", long_ago},
        {"FREQ=YEARLY;BYWEEKNO=3;BYDAY=MO", long_ago},
        {"FREQ=YEARLY;BYYEARDAY=15,-1", long_ago},
        {"FREQ=HOURLY;INTERVAL=5", last_summer},
        {"FREQ=HOURLY;BYHOUR=9,17", last_summer},
        {"FREQ=MINUTELY;INTERVAL=7;BYHOUR=9;BYMINUTE=0,30", last_summer},
        {"FREQ=SECONDLY;INTERVAL=7919", last_summer},
        {"FREQ=DAILY;BYDAY=SU,TH;BYHOUR=12", leap_day},
    };
    // The from times are a Sunday morning, 01:30 on 31 March, and the last second of a leap day.
    const upnext::LocalTime froms[] = {
        {{2024, 1, 14}, {10, 0, 0}}, {{2024, 3, 31}, {1, 30, 0}}, {{2024, 2, 29}, {23, 59, 59}}};
    for (const auto& c : cases) {
        for (const auto& from : froms) {
            SCOPED_TRACE(std::string(c.rule) + " from " + std::to_string(from.date.month) + "-" +
                         std::to_string(from.date.day));
            // until is six months after from's month in 2025: July, September and August for the
            // froms here.
            const upnext::LocalTime until{{2025, from.date.month + 6, 1}, {}};
            // A limit this large keeps the walk from the start from being cut short, so its tail
            // from `from` is the full expected list.
            const auto walked = upnext::rule_occurrences(c.rule, c.start, until, 100000000, false);
            ASSERT_TRUE(walked);
            std::vector<upnext::LocalTime> expected;
            for (const auto& t : *walked)
                if (std::tie(t.date, t.time) >= std::tie(from.date, from.time)) expected.push_back(t);
            // The extra argument starts the search at from. The result must be the walked list's
            // times at or after it, in the same order.
            const auto skipped = upnext::rule_occurrences(c.rule, c.start, until, 100000, false, from);
            ASSERT_TRUE(skipped);
            EXPECT_TRUE(*skipped == expected) << skipped->size() << " " << expected.size();
        }
    }
}

// A small expander written from the standard's definition rather than for speed: every
// candidate time from the first period's start to `until` is tested against each BY part,
// grouped by the period it falls in, and BYSETPOS picks within each group.
std::vector<upnext::LocalTime> reference(std::string_view rule, const upnext::LocalTime& start,
                                         const upnext::LocalTime& until, std::size_t limit) {
    using date::days;
    using date::sys_days;
    // Frequencies in order, so index 0 is SECONDLY and 6 is YEARLY; the switch below uses these
    // numbers.
    const std::vector<std::string> frequencies{"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                               "WEEKLY",   "MONTHLY",  "YEARLY"};
    const std::vector<std::string> weekdays{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::size_t freq = 0;
    int interval = 1;
    // Index 1 is MO, the week start when WKST is absent.
    int week_start = 1;
    std::map<std::string, std::vector<int>> by;
    std::vector<std::pair<int, int>> by_day;  // (position, weekday)
    for (const auto& [name, value] : name_values(rule)) {
        if (name == "FREQ")
            freq = std::size_t(std::find(frequencies.begin(), frequencies.end(), value) - frequencies.begin());
        if (name == "INTERVAL") interval = std::stoi(value);
        if (name == "WKST") week_start = int(std::find(weekdays.begin(), weekdays.end(), value) - weekdays.begin());
        if (name == "FREQ" || name == "INTERVAL" || name == "WKST") continue;
        for (std::size_t from = 0; from <= value.size();) {
            const auto comma = std::min(value.find(',', from), value.size());
            const std::string item = value.substr(from, comma - from);
            from = comma + 1;
            if (name == "BYDAY") {
                // The last two characters name the weekday and any prefix is a signed place. So
                // -1FR becomes (-1, 5), 2TU becomes (2, 2), and a bare MO has place 0, matching
                // every Monday.
                const std::string day = item.substr(item.size() - 2);
                const int position = item.size() > 2 ? std::stoi(item.substr(0, item.size() - 2)) : 0;
                by_day.emplace_back(position, int(std::find(weekdays.begin(), weekdays.end(), day) - weekdays.begin()));
            } else {
                by[name].push_back(std::stoi(item));
            }
        }
    }
    const auto listed = [&](const char* name, int value) {
        return std::find(by[name].begin(), by[name].end(), value) != by[name].end();
    };
    // A place counted from the start (1, 2, ...) or from the end (-1, -2, ...).
    const auto placed = [&](const char* name, int place, int length) {
        // A value is allowed if its place counted from the start or from the end is listed. In a
        // 31-day month the 31st is place 31 and also 31 - 31 - 1 = -1.
        return listed(name, place) || listed(name, place - length - 1);
    };
    const auto day_of = [](const zones::Date& d) {
        return sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}};
    };
    const auto weekday = [](sys_days d) { return int(date::weekday{d}.c_encoding()); };
    // Steps back to the latest week start: a Thursday with WKST=FR goes back (4 - 5 + 7) % 7 = 6
    // days to the Friday before.
    const auto week_begin = [&](sys_days d) { return d - days{(weekday(d) - week_start + 7) % 7}; };
    // Week 1 is the week holding 4 January, whatever day weeks begin on.
    const auto week1 = [&](int year) { return week_begin(sys_days{date::year{year} / 1 / 4}); };
    const sys_days first = day_of(start.date);
    const date::year_month_day first_ymd{first};
    // When any part chooses days, the start's own weekday, day of month or month isn't imposed.
    const bool day_parts =
        by.contains("BYMONTHDAY") || by.contains("BYYEARDAY") || by.contains("BYWEEKNO") || !by_day.empty();
    const auto day_matches = [&](sys_days d) {
        const date::year_month_day ymd{d};
        const int month = int(unsigned(ymd.month()));
        const int mday = int(unsigned(ymd.day()));
        const int month_length =
            int(unsigned(date::year_month_day_last{ymd.year(), date::month_day_last{ymd.month()}}.day()));
        const int yday = int((d - sys_days{ymd.year() / 1 / 1}).count()) + 1;
        const int year_length = ymd.year().is_leap() ? 366 : 365;
        if (by.contains("BYMONTH") && !listed("BYMONTH", month)) return false;
        if (by.contains("BYMONTHDAY") && !placed("BYMONTHDAY", mday, month_length)) return false;
        if (by.contains("BYYEARDAY") && !placed("BYYEARDAY", yday, year_length)) return false;
        // A week belongs to the year holding its fourth day. Its number counts weeks from that
        // year's week 1, and the year's count of 52 or 53 weeks gives the places from the end.
        if (by.contains("BYWEEKNO")) {
            const sys_days begin = week_begin(d);
            const int week_year = int(date::year_month_day{begin + days{3}}.year());
            const int number = int((begin - week1(week_year)).count() / 7) + 1;
            const int weeks = int((week1(week_year + 1) - week1(week_year)).count() / 7);
            if (!placed("BYWEEKNO", number, weeks)) return false;
        }
        if (!by_day.empty()) {
            // A counted weekday is placed within the month for monthly rules or when BYMONTH is
            // given, otherwise within the year. The 15th of a 31-day month is 3rd of its weekday,
            // (15 - 1) / 7 + 1, and also 3rd from the end, -((31 - 15) / 7 + 1).
            const bool in_month = freq == 5 || by.contains("BYMONTH");
            const int place = in_month ? (mday - 1) / 7 + 1 : (yday - 1) / 7 + 1;
            const int from_end = in_month ? -((month_length - mday) / 7 + 1) : -((year_length - yday) / 7 + 1);
            bool any = false;
            for (const auto& [position, day] : by_day)
                any = any || (day == weekday(d) && (position == 0 || position == place || position == from_end));
            if (!any) return false;
        }
        // Without day parts the frequency keeps the start's day. Weekly keeps its weekday; monthly
        // keeps its day of month, so a series from the 31st skips shorter months; yearly keeps its
        // day and month, unless BYMONTH widens the months.
        if (day_parts) return true;
        if (freq == 4) return weekday(d) == weekday(first);
        if (freq == 5) return ymd.day() == first_ymd.day();
        if (freq == 6)
            return ymd.day() == first_ymd.day() && (by.contains("BYMONTH") || ymd.month() == first_ymd.month());
        return true;
    };
    // Without a BY part, units at or above the frequency's unit take every value and units below
    // it take the start's.
    const auto values = [&](const char* name, std::size_t finer_than, int own, int count) {
        if (by.contains(name)) return by[name];
        if (freq > finer_than) return std::vector<int>{own};
        std::vector<int> all;
        for (int i = 0; i < count; ++i) all.push_back(i);
        return all;
    };
    const auto hours = values("BYHOUR", 2, start.time.hour, 24);
    const auto minutes = values("BYMINUTE", 1, start.time.minute, 60);
    const auto seconds = values("BYSECOND", 0, start.time.second, 60);
    // The period a time falls in, counted from the start's.
    const auto period = [&](sys_days d, int h, int m, int sec) -> std::int64_t {
        // Seconds from the start day's midnight. Sub-daily periods count from the start's own
        // second, minute or hour; coarser periods count by days, week starts, months or years.
        const std::int64_t secs = (d - first).count() * 86400 + h * 3600 + m * 60 + sec;
        const std::int64_t own = start.time.hour * 3600 + start.time.minute * 60 + start.time.second;
        // Rounds toward minus infinity, so times before the start's period on its first day get
        // negative period numbers.
        const auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        switch (freq) {
            case 0: return secs - own;
            case 1: return floor_div(secs, 60) - own / 60;
            case 2: return floor_div(secs, 3600) - own / 3600;
            case 3: return (d - first).count();
            case 4: return floor_div((week_begin(d) - week_begin(first)).count(), 7);
            case 5:
                return (int(date::year_month_day{d}.year()) - int(first_ymd.year())) * 12 +
                       int(unsigned(date::year_month_day{d}.month())) - int(unsigned(first_ymd.month()));
            default: return int(date::year_month_day{d}.year()) - int(first_ymd.year());
        }
    };
    // Candidates begin on the first day of the start's period, not at the start, so BYSETPOS
    // counts from the period's beginning.
    sys_days from = freq == 6   ? sys_days{first_ymd.year() / 1 / 1}
                    : freq == 5 ? sys_days{first_ymd.year() / first_ymd.month() / 1}
                    : freq == 4 ? week_begin(first)
                                : first;
    std::vector<upnext::LocalTime> out;
    std::vector<upnext::LocalTime> group;
    std::int64_t group_period = 0;
    // Picks positions within one period's group, counted from the start or, when negative, from
    // the end. In a group of three, -1 is index 2, since 2 - 3 = -1. Only after picking are the
    // start, until and limit applied.
    const auto flush = [&] {
        std::vector<upnext::LocalTime> picked = group;
        if (by.contains("BYSETPOS")) {
            picked.clear();
            for (std::size_t i = 0; i < group.size(); ++i)
                if (listed("BYSETPOS", int(i) + 1) || listed("BYSETPOS", int(i) - int(group.size())))
                    picked.push_back(group[i]);
        }
        for (const auto& t : picked)
            if (std::tie(t.date, t.time) >= std::tie(start.date, start.time) &&
                std::tie(t.date, t.time) <= std::tie(until.date, until.time) && out.size() < limit)
                out.push_back(t);
        group.clear();
    };
    // To the end of the last period, so BYSETPOS counts from the end of a whole one.
    const date::year_month_day until_ymd{day_of(until.date)};
    // The walk ends on the last day of until's period, so that period's group is whole before
    // picking.
    const sys_days to = freq == 6   ? sys_days{until_ymd.year() / 12 / 31}
                        : freq == 5 ? sys_days{until_ymd.year() / until_ymd.month() / date::last}
                        : freq == 4 ? week_begin(day_of(until.date)) + days{6}
                                    : day_of(until.date);
    for (sys_days d = from; d <= to; d += days{1}) {
        if (!day_matches(d)) continue;
        const date::year_month_day ymd{d};
        const zones::Date date{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
        for (const int h : hours)
            for (const int m : minutes)
                for (const int sec : seconds) {
                    const std::int64_t p = period(d, h, m, sec);
                    // Only periods that are a multiple of INTERVAL from the start's count. For
                    // example, daily INTERVAL=3 keeps days 0, 3 and 6 after the start.
                    if (p % interval != 0) continue;
                    // Candidates arrive in time order, so a change of period closes the previous
                    // group; the flush after the loop closes the last one.
                    if (!group.empty() && p != group_period) flush();
                    group_period = p;
                    group.push_back({date, {h, m, sec}});
                }
    }
    flush();
    return out;
}

// Rule shapes of every frequency with intervals, counted weekdays, days from the end, weeks of
// the year and BYSETPOS give what the standard's definition gives.
TEST(UpnextRuleOccurrences, EveryShapeGivesTheStandardsTimes) {
    // span_days sets how far past the start the comparison reaches. Sparse rules, such as week 53
    // or 29 February every third year, get thousands of days.
    struct Case {
        const char* rule;
        upnext::LocalTime start;
        int span_days;
    };
    const upnext::LocalTime new_year{{2024, 1, 1}, {9, 0, 0}};
    const upnext::LocalTime evening{{2025, 1, 15}, {17, 0, 0}};
    const upnext::LocalTime december{{2024, 12, 1}, {9, 0, 0}};
    const upnext::LocalTime odd{{2023, 5, 31}, {23, 47, 13}};
    const upnext::LocalTime leap_day{{2024, 2, 29}, {7, 15, 0}};
    const Case cases[] = {
        {"FREQ=HOURLY;INTERVAL=5;BYHOUR=9", new_year, 60},
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1", new_year, 60},
        {"FREQ=DAILY;BYHOUR=9,12,17;BYSETPOS=2", new_year, 20},
        {"FREQ=MINUTELY;INTERVAL=45;BYHOUR=9,10,11,12,13,14,15,16", december, 5},
        {"FREQ=MINUTELY;INTERVAL=7;BYHOUR=9", december, 5},
        {"FREQ=HOURLY;INTERVAL=2;BYHOUR=9,17;BYMINUTE=0,30", evening, 5},
        {"FREQ=SECONDLY;BYHOUR=9;BYMINUTE=0", new_year, 3},
        {"FREQ=SECONDLY;INTERVAL=3601;BYMINUTE=0,1", odd, 70},
        {"FREQ=SECONDLY;INTERVAL=2;BYSECOND=1,2,3;BYHOUR=0", odd, 2},
        {"FREQ=MINUTELY;INTERVAL=90;BYSECOND=0,30;BYDAY=TU,SA", odd, 10},
        {"FREQ=HOURLY;INTERVAL=7;BYDAY=MO;BYMINUTE=0,45;BYSETPOS=-1", odd, 60},
        {"FREQ=HOURLY;BYMONTHDAY=-1;BYMONTH=2,6;BYYEARDAY=-306,182", leap_day, 500},
        {"FREQ=DAILY;INTERVAL=3;BYMONTH=2,3;BYDAY=SA,SU", odd, 400},
        {"FREQ=DAILY;BYMONTHDAY=-3,1,31;BYSETPOS=1", odd, 200},
        {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,SU;BYHOUR=9,15;BYSETPOS=2,-2", odd, 120},
        {"FREQ=WEEKLY;INTERVAL=3;WKST=FR;BYDAY=TH,FR,SA", leap_day, 120},
        {"FREQ=WEEKLY;BYMONTH=1;BYMINUTE=5,10", leap_day, 800},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", odd, 400},
        {"FREQ=MONTHLY;BYDAY=-1FR,2TU", odd, 400},
        {"FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU;BYHOUR=8,18;BYSETPOS=1,-1", leap_day, 400},
        {"FREQ=MONTHLY;BYMONTHDAY=-1,1,15", leap_day, 200},
        {"FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR", odd, 1500},
        {"FREQ=MONTHLY;INTERVAL=5", odd, 1500},
        {"FREQ=MONTHLY;BYMONTH=2,8;BYDAY=-2MO", leap_day, 800},
        {"FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=MO,SU;WKST=SU", odd, 1500},
        {"FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH", odd, 4000},
        {"FREQ=YEARLY;BYWEEKNO=20;BYMONTHDAY=12,13,14,15,16,17,18", odd, 2000},
        {"FREQ=YEARLY;BYYEARDAY=1,100,-1", leap_day, 1500},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", odd, 1500},
        {"FREQ=YEARLY;BYDAY=20MO,-1TU", odd, 1500},
        {"FREQ=YEARLY;BYMONTH=1,7;BYDAY=1MO,-1FR", odd, 1500},
        {"FREQ=YEARLY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29", leap_day, 9000},
        {"FREQ=YEARLY;BYMONTH=6,12;BYMONTHDAY=1,-1;BYSETPOS=1,-1", odd, 1500},
        {"FREQ=YEARLY", leap_day, 3000},
        {"FREQ=YEARLY;BYDAY=FR;BYMONTHDAY=13;BYHOUR=6,20;BYSETPOS=3", odd, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const date::sys_days last = date::sys_days{date::year{c.start.date.year} / date::month{c.start.date.month} /
                                                   date::day{c.start.date.day}} +
                                    date::days{c.span_days};
        const date::year_month_day ymd{last};
        // until is the last second of the final day and is inclusive.
        const upnext::LocalTime until{{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())}, {23, 59, 59}};
        // Both sides stop at 5000 occurrences.
        const auto ours = upnext::rule_occurrences(c.rule, c.start, until, 5000, false);
        ASSERT_TRUE(ours);
        const auto expected = reference(c.rule, c.start, until, 5000);
        // An empty reference would let the comparison pass without testing anything, so each case
        // must produce some times.
        EXPECT_FALSE(expected.empty());
        // On a mismatch both lists are printed, ours first, each time as
        // year-month-dayThour:minute:second.
        EXPECT_TRUE(*ours == expected) << ours->size() << " " << expected.size() << [&] {
            std::string out;
            for (const auto* list : {&*ours, &expected}) {
                out += "\n";
                for (const auto& t : *list)
                    out += std::to_string(t.date.year) + "-" + std::to_string(t.date.month) + "-" +
                           std::to_string(t.date.day) + "T" + std::to_string(t.time.hour) + ":" +
                           std::to_string(t.time.minute) + ":" + std::to_string(t.time.second) + " ";
            }
            return out;
        }();
    }
}

// Weeks begin on WKST: with a Friday week start, Thursday 1 February is in the same week
// as Wednesday 31 January, so every other week counts from there.
TEST(UpnextRuleOccurrences, WeekStartDecidesWhichWeeksCount) {
    // The start is Wednesday the 31st at 09:30.
    const upnext::LocalTime start{{2024, 1, 31}, {9, 30, 0}};
    const upnext::LocalTime until{{2024, 3, 1}, {}};
    // With WKST=FR the first week runs from Friday 26 January to Thursday 1 February, so every
    // other Thursday gives 1, 15 and 29 February.
    const auto thursdays = upnext::rule_occurrences("FREQ=WEEKLY;INTERVAL=2;BYDAY=TH;WKST=FR", start, until, 10, false);
    ASSERT_TRUE(thursdays);
    EXPECT_EQ(*thursdays, (std::vector<upnext::LocalTime>{
                              {{2024, 2, 1}, {9, 30, 0}}, {{2024, 2, 15}, {9, 30, 0}}, {{2024, 2, 29}, {9, 30, 0}}}));
    // With WKST=MO the week of the 31st also holds 1 February, so the first occurrence is the
    // same.
    const auto mondays = upnext::rule_occurrences("FREQ=WEEKLY;INTERVAL=2;BYDAY=TH;WKST=MO", start, until, 10, false);
    ASSERT_TRUE(mondays);
    EXPECT_EQ(mondays->front(), (upnext::LocalTime{{2024, 2, 1}, {9, 30, 0}}));
    // Every third week, Monday to Thursday, with Friday week starts. Monday 29 and Tuesday 30 fall
    // before the start, Wednesday 31 and Thursday 1 fill the first week, and the next counted week
    // runs from Friday 16 to Thursday 22 February.
    const auto several =
        upnext::rule_occurrences("FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,TU,WE,TH;WKST=FR", start, until, 6, false);
    ASSERT_TRUE(several);
    std::vector<unsigned> dates;
    // Each date is encoded as month times 100 plus day, so 131 is 31 January.
    for (const auto& t : *several) dates.push_back(t.date.month * 100 + t.date.day);
    EXPECT_EQ(dates, (std::vector<unsigned>{131, 201, 219, 220, 221, 222}));
}

// ---- addresses, settings part and cache ---------------------------------------------

TEST(UpnextFeedUrl, NormalisesAndRefuses) {
    struct Case {
        const char* text;
        const char* expected;  // null: refused
    };
    // webcal becomes https, the scheme and host are lower-cased, the default port 443 is dropped
    // and a bare host gets the path /. User info, other ports and percent escapes stay. Plain http
    // is accepted only for localhost and 127.0.0.1. Raw blanks, a tab, the two non-ASCII byte
    // sequences, a third slash, a backslash, a missing host and other schemes are refused.
    const Case cases[] = {
        {"webcal://example.com/cal.ics", "https://example.com/cal.ics"},
        {"WEBCAL://Example.COM/cal.ics", "https://example.com/cal.ics"},
        {"HTTPS://example.com:443/a b", nullptr},
        {"https://example.com:443/cal.ics?token=s%20t", "https://example.com/cal.ics?token=s%20t"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        {"https://user:pw@example.com/x", "https://user:pw@example.com/x"},
        {"http://localhost:8080/cal.ics", "http://localhost:8080/cal.ics"},
        {"http://LOCALHOST/cal.ics", "http://localhost/cal.ics"},
        {"http://127.0.0.1:9/feed", "http://127.0.0.1:9/feed"},
        {"http://example.com/cal.ics", nullptr},
        {"http://127.0.0.2/cal.ics", nullptr},
        {"https:///example.com/cal.ics", nullptr},
        {"https://\\example.com/cal.ics", nullptr},
        {"https://", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https://example.com/\t", nullptr},
        {"https://example.com/\xC2\x85", nullptr},
        {"https://example.com/\xC2\xA0", nullptr},
        {"ftp://example.com/cal.ics", nullptr},
        {"example.com/cal.ics", nullptr},
        {"webcal:/example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = upnext::feed_url(c.text);
        if (c.expected) {
            ASSERT_TRUE(url);
            EXPECT_EQ(*url, c.expected);
        } else {
            // The dereference is evaluated only when the expectation fails, that is, when a
            // refused text did give an address.
            EXPECT_FALSE(url) << *url;
        }
    }
}

TEST(UpnextWanted, KeyIsTheDigestOfTheNormalisedAddress) {
    // Surrounding blanks are trimmed before normalising, so this spelling and the plain https one
    // give the same url and key.
    const auto a = upnext::wanted(true, "  webcal://EXAMPLE.com:443/cal.ics\n");
    const auto b = upnext::wanted(true, "https://example.com/cal.ics");
    ASSERT_TRUE(a.url);
    EXPECT_EQ(*a.url, "https://example.com/cal.ics");
    // The key is compared as a fixed hex value computed from the normalised address.
    EXPECT_EQ(a.key, std::optional<std::string>("fdb59bf669ff702c218f396c9c8926f2fd671ed55420af0ccdf9f04c2a05b906"));
    EXPECT_EQ(a, b);
    // A refused address gives neither a url nor a key.
    const auto none = upnext::wanted(true, "http://example.com/");
    EXPECT_FALSE(none.url);
    EXPECT_FALSE(none.key);
    // When switched off, on is false whatever the address.
    EXPECT_FALSE(upnext::wanted(false, "https://example.com/").on);
}

// Shares a temporary directory, a cache path inside it, the wanted state for one address and a
// two-event list with its checkedAt, all in epoch milliseconds.
class UpnextCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir.path() / "upnext.json";
    upnext::Wanted wanted = upnext::wanted(true, "https://example.com/cal.ics");
    upnext::Known known{
        {{"Stand-up", 1705312800000, 1705313700000, false}, {"Trip", 1705276800000, 1705449600000, true}},
        1705276000000};

    // Writes raw bytes, so a case can put any text, even invalid UTF-8, in the file.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(UpnextCacheTest, SavesAndLoadsTheWholeList) {
    // The file is pretty-printed with two-space indents, with key before known and events first
    // inside known.
    upnext::save_cache(path, {*wanted.key, known});
    const auto text = util::read_file(path);
    ASSERT_TRUE(text);
    const std::string head = "{\n  \"key\": \"" + *wanted.key + "\",\n  \"known\": {\n    \"events\": [\n      {\n";
    EXPECT_EQ(text->substr(0, head.size()), head);
    EXPECT_EQ(text->back(), '}');
    const auto loaded = upnext::load_cache(path, wanted);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->known, known);
    // Saving goes through a .tmp file beside the cache and leaves none behind.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(UpnextCacheTest, StaleOrUnwantedFilesAreDeleted) {
    struct Case {
        const char* name;
        upnext::Wanted wanted;
    };
    // A cache whose key doesn't match, or any load while up next is off or has no address, deletes
    // the file without a report.
    const Case cases[] = {
        {"another address", upnext::wanted(true, "https://example.com/other.ics")},
        {"off", upnext::wanted(false, "https://example.com/cal.ics")},
        {"no address", upnext::wanted(true, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagCapture capture;
        upnext::save_cache(path, {*wanted.key, known});
        EXPECT_FALSE(upnext::load_cache(path, c.wanted));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(capture.lines().empty());
    }
    DiagCapture capture;
    // A missing file and a missing path both give nothing, silently.
    EXPECT_FALSE(upnext::load_cache(path, wanted));  // missing: nothing said
    EXPECT_FALSE(upnext::load_cache(std::nullopt, wanted));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(UpnextCacheTest, UnparseableFilesAreIgnoredAndKept) {
    const std::string key = "\"key\": \"" + *wanted.key + "\"";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // The cases are trailing text, missing fields, a fraction where an integer is expected, a
    // repeated key and bytes that aren't JSON. In each, the file stays and one line names it and
    // the error.
    const Case cases[] = {
        {"trailing character", "{" + key + ", \"known\": {\"events\": []}}x", "trailing characters at line 1 column "},
        {"missing known", "{" + key + "}", "missing field `known` at line 1 column "},
        {"missing allDay", "{" + key + ", \"known\": {\"events\": [{\"title\": \"a\", \"start\": 1, \"end\": 2}]}}",
         "missing field `allDay` at line 1 column "},
        {"fraction",
         "{" + key + ", \"known\": {\"events\": [{\"title\": \"a\", \"start\": 1.5, \"end\": 2, \"allDay\": false}]}}",
         "invalid type: a floating point number, expected i64 at line 1 column "},
        {"repeated key", "{" + key + ", " + key + ", \"known\": {\"events\": []}}",
         "duplicate key `key` at line 1 column "},
        {"not json", "\xFF", "at line 1 column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        DiagCapture capture;
        EXPECT_FALSE(upnext::load_cache(path, wanted));
        EXPECT_TRUE(std::filesystem::exists(path));
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        // The line begins with Ignoring, the path and the reason's opening bracket, and ends with
        // the bracket, a full stop and a newline.
        EXPECT_EQ(lines[0].rfind("Ignoring " + path.string() + ": it can't be parsed (", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - 3), ").\n");
    }
    // Other members are ignored, a missing checkedAt reads as null.
    write("{\"x\": [1], " + key + ", \"known\": {\"events\": [], \"more\": 1}}  \n");
    const auto loaded = upnext::load_cache(path, wanted);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->known.checkedAt);
}

TEST_F(UpnextCacheTest, FailedSaveKeepsThePreviousFile) {
    upnext::save_cache(path, {*wanted.key, known});
    // A directory at the temporary path makes writing it fail, so the save fails before the real
    // file is replaced.
    std::filesystem::create_directory(path.string() + ".tmp");  // the temporary file can't be written
    DiagCapture capture;
    upnext::save_cache(path, {*wanted.key, {}});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Saving " + path.string() + " failed: ", 0), 0u) << lines[0];
    const auto loaded = upnext::load_cache(path, wanted);
    ASSERT_TRUE(loaded);
    // The earlier contents load unchanged after the failed save.
    EXPECT_EQ(loaded->known, known);
}

TEST(UpnextInitial, StartsFromTheSettingsAndAMatchingCache) {
    const auto on = upnext::wanted(true, "https://example.com/cal.ics");
    const upnext::Cache cache{*on.key, {{{"A", 1, 2, false}}, 5}};
    const upnext::Cache other{"other", {{{"B", 1, 2, false}}, 5}};
    // Off wins over any cache, and a refused address gives NoFeed. With a usable address the state
    // is Loading, and the cache's list is used only when its key matches; otherwise Known is
    // empty.
    EXPECT_EQ(upnext::initial(upnext::wanted(false, "https://example.com/cal.ics"), cache).state, upnext::State::Off);
    EXPECT_EQ(upnext::initial(upnext::wanted(true, "nope"), cache).state, upnext::State::NoFeed);
    const auto loading = upnext::initial(on, cache);
    EXPECT_EQ(loading.state, upnext::State::Loading);
    EXPECT_EQ(loading.known, cache.known);
    EXPECT_EQ(upnext::initial(on, other).known, upnext::Known{});
    EXPECT_EQ(upnext::initial(on, std::nullopt).known, upnext::Known{});
}

TEST(UpnextView, StartedFirstThenBySoonestAtMostThree) {
    // Now is 1000 ms. ended ends exactly at now and is dropped; just now starts at now and counts.
    const Millis t = 1000;
    const upnext::Known known{{{"later", 1500, 1600, false},
                               {"ended", 100, 1000, false},
                               {"started late", 900, 5000, false},
                               {"started early", 100, 2000, false},
                               {"next", 1200, 1300, false},
                               {"just now", 1000, 1001, false}},
                              42};
    // Of the five not ended, the three with the earliest starts are shown; next and later are cut.
    const auto v = upnext::view(upnext::State::Ok, known, t);
    ASSERT_EQ(v.events.size(), 3u);
    EXPECT_EQ(v.events[0].title, "started early");
    EXPECT_EQ(v.events[1].title, "started late");
    EXPECT_EQ(v.events[2].title, "just now");
    EXPECT_EQ(v.checkedAt, 42);
    // The JSON keys appear as state, events and checkedAt, in that order, with the state
    // lower-cased.
    EXPECT_EQ(upnext::to_json(v).dump().substr(0, 60),
              R"({"state":"ok","events":[{"title":"started early","start":100)");
    // A default View is off, with no events and a null checkedAt.
    EXPECT_EQ(upnext::to_json(upnext::View{}).dump(), R"({"state":"off","events":[],"checkedAt":null})");
}

// ---- the agenda and its thread --------------------------------------------------------

class UpnextAgendaTest : public ::testing::Test {
protected:
    // The sink may run on the agenda's thread, so it records up-next payloads under the mutex and
    // wakes anyone waiting on changed.
    UpnextAgendaTest() {
        app.add_event_sink([this](const std::string& name, const shell::Json& payload) {
            std::lock_guard lock(mutex);
            if (name == "up-next") events.push_back(payload);
            changed.notify_all();
        });
    }

    // Builds an agenda on the temporary directory with a fetcher that records each address, runs
    // while_fetching at most once, then answers with the reply or a connection error. This PC is
    // taken to be in London.
    std::shared_ptr<upnext::Agenda> make(const upnext::Wanted& w) {
        return upnext::make_agenda(
            app, w, dir.path(),
            [this](const std::string& address) -> util::Result<std::string> {
                std::function<void()> during;
                {
                    std::lock_guard lock(mutex);
                    fetched.push_back(address);
                    // Moving the hook out clears it, so only the next fetch runs it.
                    during = std::move(while_fetching);
                }
                // The hook runs without the mutex held because it may call apply, which emits
                // through the sink that locks this same non-recursive mutex.
                if (during) during();
                std::lock_guard lock(mutex);
                if (!reply) return util::Error{"couldn't connect"};
                return *reply;
            },
            clock, [] { return zones::find_zone("Europe/London"); });
    }

    // Returns a copy, so callers can inspect it while the thread keeps emitting.
    std::vector<shell::Json> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }

    void set_reply(std::optional<std::string> text) {
        std::lock_guard lock(mutex);
        reply = std::move(text);
    }

    shell::App app;
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<shell::Json> events;
    std::vector<std::string> fetched;
    std::optional<std::string> reply;
    std::function<void()> while_fetching;
    // The fake clock starts at midnight UTC on Monday the 15th, matching the window tests above.
    std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>(at(monday));
    // The address carries a token, which the fetcher must still receive in full.
    upnext::Wanted feed = upnext::wanted(true, "https://example.com/cal.ics?token=secret");
    // A single hour-long review at 10:00 on Monday, inside the first window.
    const std::string body = calendar(event("SUMMARY:Review\r\nDTSTART:20240115T100000Z\r\nDURATION:PT1H\r\n"));
};

TEST_F(UpnextAgendaTest, GoodPollsEmitAndSaveFailedPollsGoOffline) {
    DiagCapture capture;
    auto agenda = make(feed);
    upnext::Memory memory;
    // Each good poll emits, even when the events repeat, because checkedAt changes. The first
    // failure turns the state offline and keeps the last events and checkedAt. A repeated failure
    // emits nothing but reports again.
    set_reply(body);
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Good);
    clock->set_now(at(monday + 1000));
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Good);  // same events, checkedAt moved
    set_reply(std::nullopt);
    clock->set_now(at(monday + 2000));
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Failed);
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Failed);  // nothing new to say

    const auto sent = recorded();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["state"], "ok");
    EXPECT_EQ(sent[0]["checkedAt"], monday);
    EXPECT_EQ(sent[1]["checkedAt"], monday + 1000);
    EXPECT_EQ(sent[2]["state"], "offline");
    EXPECT_EQ(sent[2]["events"][0]["title"], "Review");
    EXPECT_EQ(sent[2]["checkedAt"], monday + 1000);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Couldn't get the calendar feed: couldn't connect\n",
                                                         "Couldn't get the calendar feed: couldn't connect\n"}));
    // The cache holds the last good poll's checkedAt, not the failure's time.
    const auto cache = upnext::load_cache(dir.path() / "upnext.json", feed);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->known.checkedAt, monday + 1000);
    // The fetcher is handed the full address, token included.
    EXPECT_EQ(fetched.front(), "https://example.com/cal.ics?token=secret");
}

TEST_F(UpnextAgendaTest, HostileRepliesLeaveTheThreadGoing) {
    DiagCapture capture;
    auto agenda = make(feed);
    upnext::Memory memory;
    // The by-second series with a huge count runs past the budget, the yearly 30 February rule is
    // refused, and the 30 February start and the missing start can't be read: four left out. The
    // event with the path-like zone is the one kept.
    set_reply(calendar(event("DTSTART:20230115T100000Z\r\nRRULE:FREQ=SECONDLY;COUNT=100000000\r\n") +
                       event("DTSTART:20230115T100000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n") +
                       event("DTSTART:20240101T100000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n") +
                       event("DTSTART;TZID=/etc/../passwd:20240115T100000\r\nSUMMARY:Odd zone\r\n") +
                       event("DTSTART:20240230T100000Z\r\n") + event("SUMMARY:no start\r\n")));
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Good);
    EXPECT_EQ(agenda->held.lock()->known.events.size(), 1u);
    // A page asking to sign in isn't a calendar, so the poll fails and the state goes offline; the
    // next good reply recovers.
    set_reply("<html><body>Please sign in</body></html>");
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Failed);
    EXPECT_EQ(agenda->held.lock()->state, upnext::State::Offline);
    set_reply(body);
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Good);
    EXPECT_EQ(agenda->held.lock()->known.events.at(0).title, "Review");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "The calendar feed has a time zone Mirevane doesn't know, /etc/../passwd; its times "
                                   "are read as this PC's.\n",
                                   // The second series never matches and ends without a count.
                                   "Left out 4: events of the calendar feed that Mirevane can't read.\n",
                                   "Couldn't get the calendar feed: the reply isn't a calendar Mirevane can read\n"}));
}

TEST_F(UpnextAgendaTest, NothingToFetchWaitsTheLongInterval) {
    // An empty address leaves nothing to fetch, so poll is idle without calling the fetcher or
    // emitting, and the view says NoFeed.
    auto agenda = make(upnext::wanted(true, ""));
    upnext::Memory memory;
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Idle);
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(agenda->held.lock()->last_view.state, upnext::State::NoFeed);
}

TEST_F(UpnextAgendaTest, SettingsChangesReloadEmitAndWake) {
    // A matching cache is loaded when the agenda is made, so it starts in Loading with the cached
    // event already in its view.
    upnext::save_cache(dir.path() / "upnext.json",
                       {*feed.key, {{{"Cached", monday + hour, monday + 2 * hour, false}}, 7}});
    auto agenda = make(feed);
    {
        const auto held = agenda->held.lock();
        EXPECT_EQ(held->state, upnext::State::Loading);
        EXPECT_EQ(held->last_view.events.size(), 1u);
    }
    upnext::apply(*agenda, feed);  // unchanged: nothing happens
    EXPECT_TRUE(recorded().empty());
    // Timeout means no message reached the thread's wake channel.
    EXPECT_EQ(agenda->wake->poll().wake, upnext::WakeChannel::Wake::Timeout);

    // Switching off deletes the cache file and emits off, but doesn't wake the thread.
    upnext::apply(*agenda, upnext::wanted(false, "https://example.com/cal.ics?token=secret"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "upnext.json"));
    EXPECT_EQ(agenda->wake->poll().wake, upnext::WakeChannel::Wake::Timeout);

    // Switching back on emits loading with no events, since the cache is gone, and wakes the
    // thread to fetch.
    upnext::apply(*agenda, feed);
    EXPECT_EQ(agenda->wake->poll().wake, upnext::WakeChannel::Wake::Message);

    const auto sent = recorded();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dump(), R"({"state":"off","events":[],"checkedAt":null})");
    EXPECT_EQ(sent[1].dump(), R"({"state":"loading","events":[],"checkedAt":null})");
    // Each of the two real changes advanced the generation; the unchanged apply did not.
    EXPECT_EQ(agenda->held.lock()->generation, 2u);
}

TEST_F(UpnextAgendaTest, PollOvertakenBySettingsChangeIsDiscarded) {
    auto agenda = make(feed);
    upnext::Memory memory;
    set_reply(body);
    // The hook changes the address while the fetch is in flight, so the fetch's result belongs to
    // an old generation.
    while_fetching = [&] { upnext::apply(*agenda, upnext::wanted(true, "https://example.com/other.ics")); };
    // The fetch itself succeeded, so poll reports Good even though its result is dropped: only
    // apply's loading was emitted and nothing was saved.
    EXPECT_EQ(upnext::poll(*agenda, memory), util::feed::Outcome::Good);
    const auto sent = recorded();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["state"], "loading");
    EXPECT_EQ(agenda->held.lock()->state, upnext::State::Loading);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "upnext.json"));
}

TEST_F(UpnextAgendaTest, ThreadPollsAtOnceAndOnWake) {
    set_reply(body);
    auto agenda = make(feed);
    // The thread is handed its own shared pointer and polls as soon as it starts.
    ASSERT_TRUE(agenda->start(agenda));
    const auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds{20}, [&] { return events.size() >= count; });
    };
    ASSERT_TRUE(wait_for(1));
    clock->set_now(at(monday + 5000));
    // A wake makes the thread poll again at once, and the second emission carries the clock's new
    // time.
    agenda->wake->send(upnext::Wake{});
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(recorded()[1]["checkedAt"], monday + 5000);
    // The poll saves under the lock and lets go of the state right after; once this test
    // holds the only reference, dropping it closes the channel and joins the thread.
    agenda->held.lock();
    // Waits until the thread's reference is gone, for at most 20 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (agenda.use_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(agenda.use_count(), 1);
    agenda.reset();
}

TEST_F(UpnextAgendaTest, GetUpNextAnswersTheViewNow) {
    const auto* handler = commands::table().find("get_up_next");
    ASSERT_NE(handler, nullptr);
    // Before an agenda is managed, the command fails with the missing-state text naming agenda and
    // the command.
    const auto missing = (*handler)(app, shell::Invocation{"get_up_next", shell::Json::object(), "main", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, shell::missing_state_text("agenda", "get_up_next"));

    // Over ended long ago and Far ahead lies a day past the platform clock's now, so only Far
    // ahead is answered, whatever the real time.
    upnext::save_cache(dir.path() / "upnext.json", {*feed.key,
                                                    {{{"Over", 1000, 2000, false},
                                                      {"Far ahead", upnext::now_millis(*platform::make_clock()) + day,
                                                       upnext::now_millis(*platform::make_clock()) + 2 * day, false}},
                                                     7}});
    ASSERT_TRUE(app.manage(make(feed)));
    const auto answer = (*handler)(app, shell::Invocation{"get_up_next", shell::Json::object(), "main", {}});
    ASSERT_TRUE(answer);
    // No poll has run, so the state is still loading, while the cached list and its checkedAt of 7
    // are answered at once.
    EXPECT_EQ((*answer)["state"], "loading");
    ASSERT_EQ((*answer)["events"].size(), 1u);
    EXPECT_EQ((*answer)["events"][0]["title"], "Far ahead");
    EXPECT_EQ((*answer)["checkedAt"], 7);
}

}  // namespace
