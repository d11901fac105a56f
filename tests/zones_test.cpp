/*
 * Tests the zones module. parse_stamp reads compact date and date-time text into a Stamp of kind
 * Date, Floating or Utc. read_time applies VALUE and TZID parameters on top, can yield Zoned
 * stamps, and records TZIDs it cannot resolve in an Unresolved list. from_local and instant then
 * turn local times and stamps into epoch milliseconds; instant takes a fallback zone for stamps
 * that carry none. The cases pin down which shapes are accepted, how zone names resolve, and how
 * daylight-saving gaps and overlaps are settled.
 */
#include "zones.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using zones::Stamp;
using Kind = zones::Stamp::Kind;

// Looks up a zone and records a non-fatal failure when it is missing. A null zone is still
// returned, so later expectations may fail as well.
zones::Zone zone(const char* name) {
    const zones::Zone z = zones::find_zone(name);
    EXPECT_NE(z, nullptr) << name;
    return z;
}

TEST(ZonesParseStamp, ReadsTheShapesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<Kind> kind;
        zones::Date date;
        zones::TimeOfDay time;
    };
    const Case cases[] = {
        {"20240131", Kind::Date, {2024, 1, 31}, {}},
        {"20240131T093000", Kind::Floating, {2024, 1, 31}, {9, 30, 0}},
        {"20240131T093000Z", Kind::Utc, {2024, 1, 31}, {9, 30, 0}},
        {"20240131t093000z", Kind::Utc, {2024, 1, 31}, {9, 30, 0}},
        {"  20240131T093000Z ", Kind::Utc, {2024, 1, 31}, {9, 30, 0}},
        {"20240131T235960", Kind::Floating, {2024, 1, 31}, {23, 59, 59}},
        {"20240131T235999", Kind::Floating, {2024, 1, 31}, {23, 59, 59}},
        {"20240229", Kind::Date, {2024, 2, 29}, {}},
        {"20240131T0930", std::nullopt, {}, {}},
        {"2024-01-31", std::nullopt, {}, {}},
        {"20240230", std::nullopt, {}, {}},
        {"20230229", std::nullopt, {}, {}},
        {"20240131T240000", std::nullopt, {}, {}},
        {"20240131T236000", std::nullopt, {}, {}},
        {"20240131T09:30:00", std::nullopt, {}, {}},
        {"2024013109300", std::nullopt, {}, {}},
        {"", std::nullopt, {}, {}},
        {"Z", std::nullopt, {}, {}},
        {"2024013１", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto stamp = zones::parse_stamp(c.text);
        // This is fatal, so a stamp accepted or refused contrary to the table ends the test before
        // its fields are read.
        ASSERT_EQ(stamp.has_value(), c.kind.has_value());
        if (!stamp) continue;
        EXPECT_EQ(stamp->kind, *c.kind);
        EXPECT_EQ(stamp->date, c.date);
        EXPECT_EQ(stamp->time, c.time);
    }
}

TEST(ZonesReadTime, ValueDateTakesTheFirstEightDigits) {
    zones::Unresolved unresolved;
    // The VALUE parameter matches in any case. With DATE only the leading eight digits are used,
    // so the T093000 part is dropped.
    for (const char* value : {"DATE", "date", "Date"}) {
        const auto stamp = zones::read_time({{"VALUE", value}}, "20240131T093000", unresolved);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->kind, Kind::Date);
        EXPECT_EQ(stamp->date, (zones::Date{2024, 1, 31}));
    }
    // Seven digits, or an impossible date, still fail under VALUE=DATE.
    EXPECT_FALSE(zones::read_time({{"VALUE", "DATE"}}, "2024013", unresolved));
    EXPECT_FALSE(zones::read_time({{"VALUE", "DATE"}}, "20240230", unresolved));
    // Another VALUE reads the value as usual.
    const auto timed = zones::read_time({{"VALUE", "DATE-TIME"}}, "20240131T093000", unresolved);
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->kind, Kind::Floating);
    // A TZID on a date is ignored.
    const auto dated = zones::read_time({{"VALUE", "DATE"}, {"TZID", "Nowhere/Else"}}, "20240131", unresolved);
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->kind, Kind::Date);
    // The unknown TZID on the date was neither used nor recorded.
    EXPECT_TRUE(unresolved.empty());
}

TEST(ZonesReadTime, ResolvesFeedZoneNames) {
    struct Case {
        std::string tzid;
        const char* zone;  // null: stays floating and is recorded
    };
    const Case cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {" Europe/Berlin ", "Europe/Berlin"},
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"GMT Standard Time", "Europe/London"},
        {"India Standard Time", "Asia/Calcutta"},
        {"/example.com/20240101_1/America/New_York", "America/New_York"},
        {"/mozilla.org/20050126_1/Europe/Berlin", "Europe/Berlin"},
        {"europe/berlin", nullptr},
        {"w. europe standard time", nullptr},
        {"Not/A/Zone", nullptr},
        {"localtime", nullptr},
        {"../../../../etc/passwd", nullptr},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},  // the database name at its end
        {"Europe\\Berlin", nullptr},
        {std::string("Europe/Berlin\0x", 15), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tzid);
        zones::Unresolved unresolved;
        const auto stamp = zones::read_time({{"TZID", c.tzid}}, "20240131T093000", unresolved);
        // Even an unresolved TZID yields a stamp: it falls back to Floating with exactly one
        // recorded entry.
        ASSERT_TRUE(stamp);
        if (c.zone) {
            EXPECT_EQ(stamp->kind, Kind::Zoned);
            EXPECT_EQ(zones::name_of(stamp->zone), c.zone);
            EXPECT_TRUE(unresolved.empty());
        } else {
            EXPECT_EQ(stamp->kind, Kind::Floating);
            EXPECT_EQ(unresolved.size(), 1u);
        }
    }
}

TEST(ZonesReadTime, MicrosoftUtcInAnyCaseIsUtc) {
    zones::Unresolved unresolved;
    const auto stamp = zones::read_time({{"TZID", "TZONE://MICROSOFT/UTC"}}, "20240131T093000", unresolved);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->kind, Kind::Zoned);
    // The expected value is the same instant as the London winter case below, 09:30 UTC, so the
    // Tokyo fallback plays no part once the stamp is zoned.
    EXPECT_EQ(zones::instant(*stamp, zone("Asia/Tokyo")), 1706693400000);
}

TEST(ZonesReadTime, TzidOnUtcValueIsIgnored) {
    zones::Unresolved unresolved;
    // A trailing Z wins over any TZID, and the unknown name is not recorded.
    const auto stamp = zones::read_time({{"TZID", "Nowhere"}}, "20240131T093000Z", unresolved);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->kind, Kind::Utc);
    EXPECT_TRUE(unresolved.empty());
}

TEST(ZonesReadTime, RecordsUnresolvedNamesCleanedCutAndCapped) {
    zones::Unresolved unresolved;
    const std::string long_name(200, 'x');
    ASSERT_TRUE(zones::read_time({{"TZID", long_name}}, "20240131T093000", unresolved));
    ASSERT_EQ(unresolved.size(), 1u);
    // Recorded names are cut to 64 characters.
    EXPECT_EQ(unresolved[0], std::string(64, 'x'));

    // Recorded as written: blanks kept, control characters dropped.
    unresolved.clear();
    ASSERT_TRUE(zones::read_time({{"TZID", " Mars\x01/Olympus\xC2\x85 "}}, "20240131T093000", unresolved));
    // The \x01 byte and the two-byte sequence after Olympus are gone, while the outer blanks
    // survive, unlike in zone resolution.
    EXPECT_EQ(unresolved, (zones::Unresolved{" Mars/Olympus "}));

    unresolved.clear();
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(zones::read_time({{"TZID", "Zone " + std::to_string(i)}}, "20240131T093000", unresolved));
        ASSERT_TRUE(zones::read_time({{"TZID", "Zone " + std::to_string(i)}}, "20240131T093000", unresolved));
    }
    // Twenty-five names each read twice leave 20 entries, Zone 0 through Zone 19. Repeats are
    // recorded once and names past the cap are dropped.
    ASSERT_EQ(unresolved.size(), 20u);
    EXPECT_EQ(unresolved.front(), "Zone 0");
    EXPECT_EQ(unresolved.back(), "Zone 19");
}

TEST(ZonesFromLocal, GapsMoveAnHourLaterOverlapsTakeTheEarlierInstant) {
    struct Case {
        const char* name;
        const char* zone;
        zones::Date date;
        zones::TimeOfDay time;
        zones::Millis expected;
    };
    const Case cases[] = {
        // 2024-03-31 02:30 doesn't exist in Berlin: 03:30 CEST, 01:30 UTC.
        {"berlin gap", "Europe/Berlin", {2024, 3, 31}, {2, 30, 0}, 1711848600000},
        // 2024-10-27 02:30 happens twice in Berlin: the first, 00:30 UTC.
        {"berlin overlap", "Europe/Berlin", {2024, 10, 27}, {2, 30, 0}, 1729989000000},
        // 2024-03-31 01:30 doesn't exist in London: 02:30 BST, 01:30 UTC.
        {"london gap", "Europe/London", {2024, 3, 31}, {1, 30, 0}, 1711848600000},
        // 2024-10-27 01:30 happens twice in London: the first, 00:30 UTC.
        {"london overlap", "Europe/London", {2024, 10, 27}, {1, 30, 0}, 1729989000000},
        {"london winter", "Europe/London", {2024, 1, 31}, {9, 30, 0}, 1706693400000},
        {"berlin summer", "Europe/Berlin", {2024, 7, 1}, {12, 0, 0}, 1719828000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a gap the wall time moves an hour later. In an overlap the earlier of the two
        // instants is taken.
        EXPECT_EQ(zones::from_local(c.date, c.time, zone(c.zone)), c.expected);
    }
}

TEST(ZonesInstant, PlacesEachKind) {
    const zones::Zone london = zone("Europe/London");
    zones::Unresolved unresolved;
    const auto date = zones::parse_stamp("20240701");
    const auto floating = zones::parse_stamp("20240701T090000");
    const auto utc = zones::parse_stamp("20240701T090000Z");
    const auto zoned = zones::read_time({{"TZID", "America/New_York"}}, "20240701T090000", unresolved);
    // A Date stamp sits at midnight in the fallback zone: London midnight on July 1 under BST is
    // 23:00 UTC the day before. A Floating stamp also uses the fallback zone, so 09:00 becomes
    // 08:00 UTC.
    EXPECT_EQ(zones::instant(*date, london), 1719788400000);      // 2024-06-30 23:00 UTC
    EXPECT_EQ(zones::instant(*floating, london), 1719820800000);  // 08:00 UTC
    EXPECT_EQ(zones::instant(*utc, london), 1719824400000);       // 09:00 UTC
    // A Zoned stamp ignores the fallback: 09:00 in New York under EDT is 13:00 UTC.
    EXPECT_EQ(zones::instant(*zoned, london), 1719838800000);     // 13:00 UTC
}

TEST(ZonesFindZone, LooksOnlyAmongTheDatabaseNames) {
    EXPECT_NE(zones::find_zone("Asia/Calcutta"), nullptr);  // a link name
    EXPECT_NE(zones::find_zone("Etc/GMT+12"), nullptr);
    // Empty names, paths, parent steps, backslashes and a trailing slash are all refused.
    for (const char* name : {"", "localtime", "/etc/localtime", "../zoneinfo/UTC", "Europe/../UTC", "Europe\\Berlin",
                             "posixrules/..", "Europe/Berlin/"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zones::find_zone(name), nullptr);
    }
}

TEST(ZonesWindows, TableIsSortedByBytesAndPointsAtKnownZones) {
    // The table is checked to hold exactly 142 rows.
    ASSERT_EQ(zones::WINDOWS.size(), 142u);
    // The sort is in plain byte order, where capitals sort before lower case. That is why AUS
    // Central Standard Time is first.
    EXPECT_TRUE(std::is_sorted(zones::WINDOWS.begin(), zones::WINDOWS.end(),
                               [](const auto& a, const auto& b) { return a.windows < b.windows; }));
    EXPECT_EQ(zones::WINDOWS.front().windows, "AUS Central Standard Time");
    EXPECT_EQ(zones::WINDOWS.back().windows, "Yukon Standard Time");
    for (const auto& row : zones::WINDOWS) {
        SCOPED_TRACE(std::string(row.windows));
        // Every Windows name in the table must resolve to a zone.
        EXPECT_NE(zones::resolve(row.windows), nullptr);
    }
}

}  // namespace
