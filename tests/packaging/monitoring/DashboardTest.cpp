// The site's Grafana dashboard (packaging/grafana/orvelle-rooms.json): valid
// JSON that Grafana imports as it is (its data source a variable, a room
// variable), the panels the people on duty need, and queries that PromQL
// accepts and that name only metrics the real service's textfile has.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "RoomTextfiles.h"
#include "tests/support/Files.h"
#include "tests/support/Promtool.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;

// ORV_SOURCE_DIR is a string macro from outside this code, so the path points at the dashboard in
// the source tree, not at an installed copy.
const std::string kDashboard = std::string(ORV_SOURCE_DIR) + "/packaging/grafana/orvelle-rooms.json";

// Grafana's variables as a query would see them.
std::string Substituted(std::string expr)
{
    // Sample values in forms PromQL can parse: rate(x{room=~"$room"}[$__rate_interval]) becomes
    // rate(x{room=~".*"}[5m]). A variable newly used in the queries needs an entry here.
    const std::pair<const char*, const char*> vars[] = {
        {"$__rate_interval", "5m"}, {"$__interval", "1m"}, {"$__range", "1h"}, {"$room", ".*"}};
    // The search goes on from the start of the inserted text. It ends because no value contains a
    // variable's name; a value that did would be replaced for ever.
    for (const auto& [name, value] : vars)
        for (size_t at = expr.find(name); at != std::string::npos; at = expr.find(name, at))
            expr.replace(at, std::string(name).size(), value);
    return expr;
}

bool IsNameChar(char c)
{
    // The colon belongs to the names of recording rules. Digits count as well, so MetricNames has
    // to test for a number before it tests for a name. The cast keeps isalnum defined for a char
    // below zero.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

// The metric names a PromQL expression selects: identifiers outside strings,
// label matchers, ranges and grouping lists that are no function, keyword or number.
std::set<std::string> MetricNames(const std::string& expr)
{
    // The aggregations among them, for "max by (room) (...)".
    static const std::set<std::string> keywords = {"and",   "or",     "unless",       "bool",    "offset", "inf",
                                                   "nan",   "atan2",  "sum",          "min",     "max",    "avg",
                                                   "group", "stddev", "stdvar",       "count",   "topk",   "bottomk",
                                                   "quantile", "count_values"};
    // Followed by a parenthesis these open a list of labels, not an expression. Without this set
    // "by (room, text)" would report room and text as metrics.
    static const std::set<std::string> grouping = {"by", "without", "on", "ignoring", "group_left", "group_right"};
    std::set<std::string> names;
    size_t i = 0;
    // Moves i just past the next closing character, or to the end of the text when there is none,
    // so an unclosed bracket still ends the scan.
    auto skipTo = [&](char close) {
        const size_t end = expr.find(close, i + 1);
        i = end == std::string::npos ? expr.size() : end + 1;
    };
    // Each branch moves i on by at least one, so the loop ends on any input. The order of the
    // branches counts: numbers come before names because IsNameChar takes digits too.
    while (i < expr.size()) {
        const char c = expr[i];
        if (c == '"' || c == '\'' || c == '`') {
            // A backslash takes the character after it along, so an escaped quote does not end the
            // string.
            for (++i; i < expr.size() && expr[i] != c; ++i)
                if (expr[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '{') {
            skipTo('}');
        } else if (c == '[') {
            skipTo(']');
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            // Letters directly after the digits belong to the number. Otherwise 1e3 would leave a
            // metric "e3" behind and 5m a metric "m".
            while (i < expr.size() && (IsNameChar(expr[i]) || expr[i] == '.'))
                ++i; // 3, 0.5, 1e3, 5m
        } else if (IsNameChar(c)) {
            const size_t from = i;
            while (i < expr.size() && IsNameChar(expr[i]))
                ++i;
            const std::string word = expr.substr(from, i - from);
            // A word with a parenthesis after it, blanks allowed, is a function or an aggregation
            // and is dropped without being listed. The keyword list is for the words that stand
            // alone: in "max by (room) (m)" the word after max is "by", so max is no call and only
            // the list drops it.
            size_t next = expr.find_first_not_of(' ', i);
            const bool call = next != std::string::npos && expr[next] == '(';
            if (grouping.count(word) != 0 && call) {
                i = next;
                skipTo(')'); // a list of labels
            } else if (!call && keywords.count(word) == 0) {
                names.insert(word);
            }
        } else {
            ++i;
        }
    }
    return names;
}

// The tests below rest on MetricNames: a name it missed would go unchecked there. The cases mix
// grouping lists, offsets, ranges, numbers and strings that must not yield names.
TEST(DashboardQueries, TheScannerFindsTheMetricsOfAnExpression)
{
    const struct {
        const char* expr;
        std::set<std::string> names;
    } cases[] = {
        {"orvelle_alarm == 1", {"orvelle_alarm"}},
        {"max by (room, text) (orvelle_alarm{room=~\"a|b\", text!=\"x y\"})", {"orvelle_alarm"}},
        {"sum without(job) (rate(a_total[5m] offset 1h)) / on(room) group_left(text) b > bool 3",
         {"a_total", "b"}},
        {"time() - x_seconds and ignoring (le) y or vector(0.5e3)", {"x_seconds", "y"}},
        {"label_replace(m, \"dst\", \"$1\", \"src\", \"(.*)\")", {"m"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetricNames(c.expr), c.names) << c.expr;
}

// The queries are kept as written, with Grafana's variables still in them; whoever hands them to
// PromQL runs Substituted first.
struct Dashboard {
    json doc;
    std::vector<std::string> exprs;          // every panel query
    std::vector<std::string> variableQueries; // label_values(...) of the variables
};

Dashboard Load()
{
    Dashboard d;
    // With exceptions off, bad text gives a discarded value instead of a throw. Load then returns
    // with both lists empty, so a test has to assert on doc or exprs before its loops, which would
    // otherwise pass over nothing.
    d.doc = json::parse(orvtest::ReadAll(kDashboard), nullptr, false);
    if (d.doc.is_discarded() || !d.doc.is_object())
        return d;
    for (const json& p : d.doc.value("panels", json::array()))
        for (const json& t : p.value("targets", json::array()))
            d.exprs.push_back(t.value("expr", ""));
    // Grafana stores a variable's query either as plain text or as an object with a "query"
    // member; both forms end up as text.
    for (const json& v : d.doc["templating"].value("list", json::array()))
        if (v.value("type", "") == "query")
            d.variableQueries.push_back(v["query"].is_object() ? v["query"].value("query", "") : v.value("query", ""));
    return d;
}

TEST(Dashboard, IsJsonThatGrafanaImportsAsItIs)
{
    const Dashboard d = Load();
    ASSERT_FALSE(d.doc.is_discarded()) << "not valid JSON: " << kDashboard;
    // On a const document [] needs the member to exist, while value() falls back to its default.
    // The dashboard therefore has to spell out "id": null.
    EXPECT_TRUE(d.doc["id"].is_null()); // a new dashboard on import, never someone else's
    EXPECT_EQ(d.doc.value("uid", ""), "orvelle-rooms");
    EXPECT_FALSE(d.doc.value("title", "").empty());
    EXPECT_TRUE(d.doc["schemaVersion"].is_number_integer());

    std::set<std::string> variables;
    for (const json& v : d.doc["templating"].value("list", json::array()))
        variables.insert(v.value("name", "") + ":" + v.value("type", ""));
    // An exact match, so a further variable fails here too until it is added to this set.
    EXPECT_EQ(variables, (std::set<std::string>{"datasource:datasource", "room:query"}));

    std::set<int> ids;
    for (const json& p : d.doc.value("panels", json::array())) {
        const std::string title = p.value("title", "");
        // A panel without an id counts as 0, so two of them clash as well.
        EXPECT_TRUE(ids.insert(p.value("id", 0)).second) << "panel id twice: " << title;
        const json& g = p["gridPos"];
        // Grafana's grid is 24 columns wide: x 12 with w 12 ends at 24 and fits, x 16 with w 12
        // ends at 28 and does not.
        EXPECT_TRUE(g.value("w", 0) >= 1 && g.value("x", 0) + g.value("w", 0) <= 24 && g.value("h", 0) >= 1) << title;
        // The data source chosen on import, in the panel and in each query.
        EXPECT_EQ(p["datasource"].value("uid", ""), "${datasource}") << title;
        for (const json& t : p.value("targets", json::array())) {
            EXPECT_EQ(t["datasource"].value("uid", ""), "${datasource}") << title;
            EXPECT_FALSE(t.value("refId", "").empty()) << title;
            // Looks for the literal matcher in the unsubstituted query. An equals sign in place of
            // =~ fails, as it would not match a choice of several rooms.
            EXPECT_NE(t.value("expr", "").find("room=~\"$room\""), std::string::npos) << title << ": not by room";
        }
    }
}

TEST(Dashboard, HasThePanelsOfTheRooms)
{
    const Dashboard d = Load();
    ASSERT_FALSE(d.doc.is_discarded());
    const struct {
        const char* type;
        const char* metric;
    } needed[] = {
        {"timeseries", "orvelle_cabinet_temperature_celsius"},
        {"timeseries", "orvelle_cabinet_humidity_percent"},
        {"state-timeline", "orvelle_alarm"},
        {"stat", "orvelle_last_poll_timestamp_seconds"},
    };
    // Type and metric must meet in the same panel; a stat panel of the temperature does not stand
    // in for the time series. The raw query will do, since MetricNames skips the braces and ranges
    // where the variables stand.
    for (const auto& n : needed) {
        bool found = false;
        for (const json& p : d.doc.value("panels", json::array()))
            for (const json& t : p.value("targets", json::array()))
                found = found || (p.value("type", "") == n.type && MetricNames(t.value("expr", "")).count(n.metric));
        EXPECT_TRUE(found) << "no " << n.type << " panel of " << n.metric;
    }
}

TEST(Dashboard, QueriesNameOnlyMetricsTheServicesTextfileHas)
{
    // The first call runs the services and can take a while. With an error set, some snapshots
    // were never filled, so nothing below would mean anything.
    const auto& t = monitoringtest::Textfiles();
    ASSERT_EQ(t.error, "");
    // Prometheus makes "up" itself for each scrape target, so it is allowed without being in a
    // textfile.
    std::set<std::string> known = {"up"};
    // The families of all six states are joined, so a metric that is written in only one of them
    // still counts as known.
    for (const orvtest::Snapshot* s : {&t.normal, &t.alarm, &t.hot, &t.watchdog, &t.lost, &t.slow})
        known.merge(orvtest::MetricFamilies(s->text));
    const Dashboard d = Load();
    ASSERT_FALSE(d.exprs.empty());
    for (const std::string& expr : d.exprs) {
        const std::set<std::string> names = MetricNames(Substituted(expr));
        // A query without a metric would pass the loop below unchecked.
        EXPECT_FALSE(names.empty()) << expr;
        for (const std::string& n : names)
            EXPECT_TRUE(known.count(n)) << n << " is not in the textfile: " << expr;
    }
    // label_values is Grafana's own function, not PromQL, so the text is compared as a whole.
    // MetricNames would take its second argument, the label room, for a metric.
    ASSERT_EQ(d.variableQueries.size(), 1u);
    EXPECT_EQ(d.variableQueries[0], "label_values(orvelle_controller_up, room)");
    EXPECT_TRUE(known.count("orvelle_controller_up"));
}

TEST(Dashboard, PromqlAcceptsEveryQuery)
{
    if (orvtest::FindPromtool().empty())
        GTEST_SKIP() << "promtool is not installed (scripts/deps installs prometheus)";
    const Dashboard d = Load();
    ASSERT_FALSE(d.exprs.empty());
    // Each query as a recording rule: promtool parses every expression of a rules file.
    std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
    // The index gives each rule its own name, dashboard:query0 and so on. The block scalar after
    // "expr: |" lets quotes, braces and colons stand unescaped in the YAML. Variables are filled
    // in first because [$__rate_interval] is no PromQL duration, while [5m] is.
    for (size_t i = 0; i < d.exprs.size(); ++i)
        rules += "      - record: dashboard:query" + std::to_string(i) + "\n        expr: |\n          " +
                 Substituted(d.exprs[i]) + "\n";
    orvtest::TempDir dir;
    ASSERT_TRUE(orvtest::WriteAll(dir.File("queries.yml"), rules));
    std::string out;
    EXPECT_EQ(orvtest::RunPromtool({"check", "rules", dir.File("queries.yml")}, &out), 0) << out << rules;
}

} // namespace
