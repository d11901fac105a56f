/*
 * Tests for the calendar reader. ics::parse turns text into entries, counts events it can't use in
 * left_out, and adds zone names it can't resolve to the caller's Unresolved collection.
 * ics::parse_duration reads a duration into seconds or nothing. Each test either checks the
 * refusal text for input that isn't a calendar, or reads entries from text that calendar() wraps
 * in a VCALENDAR.
 */
#include "ics.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using zones::Stamp;

std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

// On a parse error this fails the test with the error's text and returns an empty calendar, so
// later checks never dereference a failed result.
ics::Calendar parse_ok(const std::string& text) {
    zones::Unresolved unresolved;
    auto parsed = ics::parse(text, unresolved);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text);
    return parsed ? std::move(*parsed) : ics::Calendar{};
}

TEST(IcsParse, ByteOrderMarkCrlfAndFoldingReadTheSame) {
    const std::string plain =
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:abc\nSUMMARY:Team meeting about plans\nDTSTART:20240131T093000Z\n"
        "END:VEVENT\nEND:VCALENDAR\n";
    // The dressed text differs from the plain one only in layout: a byte order mark, CRLF endings,
    // no final line break, and folds. A fold is a line break followed by one space or tab, and it
    // is dropped, so "Team meet", "ing about " and "plans" join into the plain title.
    const std::string dressed =
        "\xEF\xBB\xBF"
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\n bc\r\nSUMMARY:Team meet\r\n\ting about \r\n plans\r\n"
        "DTST\r\n ART:20240131T093000Z\r\nEND:VEVENT\r\nEND:VCALENDAR";
    const auto a = parse_ok(plain);
    const auto b = parse_ok(dressed);
    ASSERT_EQ(a.entries.size(), 1u);
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.entries[0].uid, "abc");
    EXPECT_EQ(b.entries[0].title, "Team meeting about plans");
    EXPECT_EQ(a.entries[0].title, b.entries[0].title);
    EXPECT_EQ(a.entries[0].start, b.entries[0].start);
}

// Refused inputs: empty text, HTML, an event with no VCALENDAR, and a BEGIN line whose name
// carries a parameter.
TEST(IcsParse, RefusesWhatIsNoCalendar) {
    for (const std::string& text :
         {std::string(""), std::string("<html><body>Sign in</body></html>"),
          std::string("BEGIN:VEVENT\nDTSTART:20240101\nEND:VEVENT\n"), std::string("BEGIN;X=1\nVCALENDAR\n")}) {
        SCOPED_TRACE(text);
        zones::Unresolved unresolved;
        const auto parsed = ics::parse(text, unresolved);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text, "the reply isn't a calendar Mirevane can read");
    }
    // An empty calendar gives no entries and nothing left out. Below, a calendar opened after
    // another component is accepted too, in lower case and with spaces around the name and value.
    const auto empty = parse_ok("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.left_out, 0u);
    // A calendar begun anywhere counts, also without its END.
    EXPECT_TRUE(parse_ok("BEGIN:X\nbegin : vcalendar \n").entries.empty());
}

// The calendar plus fifteen nested components makes sixteen open at once, which is accepted. A
// seventeenth BEGIN is refused with the not-a-calendar text. Closing X14 first keeps the count at
// sixteen.
TEST(IcsParse, SixteenOpenComponentsAreTheMost) {
    std::string fifteen = "BEGIN:VCALENDAR\n";
    for (int i = 0; i < 15; ++i) fifteen += "BEGIN:X" + std::to_string(i) + "\n";
    zones::Unresolved unresolved;
    EXPECT_TRUE(ics::parse(fifteen, unresolved));
    const auto refused = ics::parse(fifteen + "BEGIN:ONE-TOO-MANY\n", unresolved);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "the reply isn't a calendar Mirevane can read");
    // Closing frees room again.
    EXPECT_TRUE(ics::parse(fifteen + "END:X14\nBEGIN:Y\n", unresolved));
}

TEST(IcsParse, ReadsTheEventProperties) {
    const auto cal =
        parse_ok(calendar("BEGIN:VEVENT\r\n"
                          "uid :  first-uid \r\n"
                          "UID:second-uid\r\n"
                          "SUMMARY:A\\, B\\; C\\nD\\\\E\\\r\n"
                          "SUMMARY:ignored\r\n"
                          "DTSTART;TZID=\"Europe/Berlin\";X-Q=\"a;b:c\":20240131T093000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240131T103000\r\n"
                          "RRULE: FREQ=WEEKLY;COUNT=3 \r\n"
                          "RRULE:FREQ=DAILY\r\n"
                          "EXDATE;TZID=Europe/Berlin:20240207T093000,garbage,20240214T093000\r\n"
                          "EXDATE:20240221T083000Z\r\n"
                          "STATUS: Cancelled \r\n"
                          "STATUS:CONFIRMED\r\n"
                          "X-UNKNOWN;P=1:whatever\r\n"
                          "BEGIN:VALARM\r\nSUMMARY:alarm title\r\nDTSTART:bad\r\nEND:VALARM\r\n"
                          "END:VEVENT\r\n"));
    ASSERT_EQ(cal.entries.size(), 1u);
    const auto& e = cal.entries[0];
    EXPECT_EQ(e.uid, "first-uid");
    EXPECT_EQ(e.title, "A, B; C\nD\\E\\");
    EXPECT_EQ(e.start.kind, Stamp::Kind::Zoned);
    EXPECT_EQ(zones::name_of(e.start.zone), "Europe/Berlin");
    ASSERT_TRUE(std::holds_alternative<Stamp>(e.end));
    EXPECT_EQ(e.rule, "FREQ=WEEKLY;COUNT=3");
    // An unreadable EXDATE item is dropped and the rest of its list still counts: two from the
    // first line plus one from the second makes three. The VALARM's lines leave the event
    // untouched.
    EXPECT_EQ(e.exceptions.size(), 3u);
    EXPECT_FALSE(e.cancelled);  // every STATUS line sets it anew
    EXPECT_FALSE(e.recurrence_id);
    EXPECT_EQ(cal.left_out, 0u);
}

TEST(IcsParse, EndPrefersDtendThenDuration) {
    const auto cal = parse_ok(calendar(
        "BEGIN:VEVENT\nDTSTART:20240101T100000Z\nDURATION:PT1H\nDTEND:20240101T120000Z\nEND:VEVENT\n"
        "BEGIN:VEVENT\nDTSTART:20240101T100000Z\nDTEND:20240101T120000Z\nDTEND:broken\nDURATION:PT30M\nEND:VEVENT\n"
        "BEGIN:VEVENT\nDTSTART:20240101T100000Z\nDURATION:PT30M\nDURATION:-PT1H\nEND:VEVENT\n"
        "BEGIN:VEVENT\nDTSTART:20240101T100000Z\nEND:VEVENT\n"));
    // Entry 0 lists DTEND after DURATION and still ends at a stamp, so DTEND wins whatever the
    // order. In entry 1 the broken DTEND clears the good one, leaving the 30-minute DURATION, 1800
    // s. In entry 2 the negative DURATION clears the earlier one. Entry 3 has neither.
    ASSERT_EQ(cal.entries.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Stamp>(cal.entries[0].end));
    EXPECT_EQ(std::get<ics::Seconds>(cal.entries[1].end).count, 1800);  // a failed DTEND removes the earlier one
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cal.entries[2].end));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cal.entries[3].end));
}

TEST(IcsParse, CountsEventsItCantRead) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t entries;
        std::uint64_t left_out;
    };
    // Any DTSTART that fails to read spoils its event, whether it comes before or after a good
    // one, and so does an unreadable RECURRENCE-ID. The nested-BEGIN rows pin how dropped events
    // and unmatched END lines are counted. A lone END outside any event counts nothing, and a
    // property line without a colon is skipped without spoiling its event.
    const Case cases[] = {
        {"no start", "BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n", 0, 1},
        {"bad start", "BEGIN:VEVENT\nDTSTART:2024-01-01\nEND:VEVENT\n", 0, 1},
        {"bad start then good", "BEGIN:VEVENT\nDTSTART:nope\nDTSTART:20240101\nEND:VEVENT\n", 0, 1},
        {"good start then bad", "BEGIN:VEVENT\nDTSTART:20240101\nDTSTART:nope\nEND:VEVENT\n", 0, 1},
        {"bad recurrence id", "BEGIN:VEVENT\nDTSTART:20240101\nRECURRENCE-ID:x\nEND:VEVENT\n", 0, 1},
        {"second begin", "BEGIN:VEVENT\nDTSTART:20240101\nBEGIN:VEVENT\nDTSTART:20240102\nEND:VEVENT\n", 1, 1},
        {"end without event",
         "BEGIN:VEVENT\nDTSTART:20240101\nBEGIN:VEVENT\nDTSTART:20240102\nEND:VEVENT\nEND:VEVENT\n", 1, 2},
        {"stray end", "END:VEVENT\n", 0, 0},
        {"outer end closes a dropped event", "BEGIN:VEVENT\nBEGIN:VEVENT\nDTSTART:20240101\nEND:VEVENT\n", 1, 1},
        {"line without colon", "BEGIN:VEVENT\nDTSTART;VALUE=DATE\nDTSTART:20240101\nEND:VEVENT\n", 1, 0},
        {"cancelled is read", "BEGIN:VEVENT\nDTSTART:20240101\nSTATUS:CANCELLED\nEND:VEVENT\n", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cal = parse_ok(calendar(c.body));
        EXPECT_EQ(cal.entries.size(), c.entries);
        EXPECT_EQ(cal.left_out, c.left_out);
    }
}

TEST(IcsParse, EventOpenAtTheEndOfTheTextIsLeftOut) {
    // An event still open when the text ends is counted as left out, not kept.
    const auto cal = parse_ok("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240101\n");
    EXPECT_TRUE(cal.entries.empty());
    EXPECT_EQ(cal.left_out, 1u);
}

// An outer END closes an event left open inside it; the event is finished as read,
// the same as with its own END.
TEST(IcsParse, OuterEndFinishesTheOpenEvent) {
    zones::Unresolved unresolved;
    const auto cal = ics::parse(
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240101\nBEGIN:VALARM\nEND:VCALENDAR\n"
        "BEGIN:VEVENT\nEND:VEVENT\n",
        unresolved);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->entries.size(), 1u);
    // The event after it has no start: counted once.
    EXPECT_EQ(cal->left_out, 1u);
}

// Each invalid byte, and each sequence cut short like the two bytes before 'c', becomes one
// U+FFFD, which is EF BF BD in UTF-8. A complete four-byte sequence is kept as it is.
TEST(IcsParse, InvalidUtf8BecomesReplacementCharacters) {
    const auto cal =
        parse_ok(calendar("BEGIN:VEVENT\nDTSTART:20240101\nSUMMARY:a\xFF"
                          "b\xE2\x82"
                          "c\xF0\x9F\x98\x80\n"
                          "END:VEVENT\n"));
    ASSERT_EQ(cal.entries.size(), 1u);
    EXPECT_EQ(cal.entries[0].title,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xF0\x9F\x98\x80");
}

TEST(IcsParse, CollectsUnresolvedZones) {
    // Unresolvable zone names are gathered from DTSTART and EXDATE alike. A start with such a zone
    // is read as floating time.
    zones::Unresolved unresolved;
    const auto cal = ics::parse(calendar("BEGIN:VEVENT\nDTSTART;TZID=Mars/Olympus:20240101T100000\n"
                                         "EXDATE;TZID=Venus/Base:20240102T100000\nEND:VEVENT\n"),
                                unresolved);
    ASSERT_TRUE(cal);
    EXPECT_EQ(unresolved, (zones::Unresolved{"Mars/Olympus", "Venus/Base"}));
    EXPECT_EQ(cal->entries[0].start.kind, Stamp::Kind::Floating);
}

TEST(IcsParse, HugeFoldedLineIsReadInOnePass) {
    // Builds about 10 MiB of 73-character pieces, each followed by a fold. Unfolding removes three
    // of every 76 bytes, so the title is roughly 10,485,760 × 73 / 76 ≈ 10.07 million characters,
    // above the 10 million checked.
    std::string text = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20240101T100000Z\nSUMMARY:";
    const std::string piece(73, 'x');
    while (text.size() < 10 * 1024 * 1024) text += piece + "\r\n ";
    text += "\nEND:VEVENT\nEND:VCALENDAR\n";
    const auto cal = parse_ok(text);
    ASSERT_EQ(cal.entries.size(), 1u);
    EXPECT_GT(cal.entries[0].title.size(), 10000000u);
}

TEST(IcsParseDuration, FollowsTheGrammar) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // Weeks, days and a time part after T add up: P1W2DT3H is 7×86400 + 2×86400 + 3×3600 = 788400.
    // Lower case, outer spaces, a leading + and repeated or reordered time units are accepted, and
    // repeats are summed. A minus sign, an empty part, a trailing number, a unit in the wrong
    // part, a fraction, a second T and trailing text are refused. P15250W is 15250 × 604800 =
    // 9,223,200,000.
    const Case cases[] = {
        {"PT1H30M", 5400},
        {"P1W2D", 777600},
        {"P1W2DT3H", 788400},
        {"+P1D", 86400},
        {"p1dt1s", 86401},
        {"P1Dt2H", 93600},
        {" PT15M ", 900},
        {"PT1M1M", 120},
        {"PT1S1H", 3601},
        {"P0D", 0},
        {"-PT15M", std::nullopt},
        {"PT", std::nullopt},
        {"P", std::nullopt},
        {"P1DT", std::nullopt},
        {"PT1H2", std::nullopt},
        {"P1H", std::nullopt},
        {"PT1D", std::nullopt},
        {"P1.5D", std::nullopt},
        {"PTT1H", std::nullopt},
        {"P1DT1HT1M", std::nullopt},
        {"1D", std::nullopt},
        {"PD", std::nullopt},
        {"P1D ;x", std::nullopt},
        {"P99999999999999999999W", std::nullopt},
        {"P15250284452471W", std::nullopt},
        {"P15250W", 9223200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ics::parse_duration(c.text), c.seconds);
    }
}

}  // namespace
