// 100,000 records of (ID integer, Name string 26, Start date-time, Value
// float): the in-memory table beside SQLite in memory doing the same work
// (the same Windows-1251 bytes through one prepared insert in one
// transaction; searches and the count without an index; the case-insensitive
// search through a function with Locate's fold), and the XML load beside a
// bare scanner pass over the same document.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dataset/KMemTable.h"
#include "core/dataset/XmlSql.h"
#include "platform/Convert.h"
#include "platform/Text.h"
#include "platform/XmlScanner.h"

namespace {

using namespace kes::core;
using namespace kes::platform;
using namespace kes::platform::literals;

constexpr int kRecords = 100000;

// One source record. The table, SQLite and the XML document are all filled from the same rows, so
// the results differ by the work done and not by the data.
struct Row {
  int id;
  std::string name;
  double start;
  double value;
};

// Every tenth name is "Вход" (4999 of them above ID 50000); the last record's
// name is unique, in lower case.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    r.reserve(kRecords);
    // Multiples of ten above 50,000 run from 50,010 to 100,000, which is 5,000 records; the last
    // one is renamed below, leaving the 4,999 that the filtered counts check for. The longest name
    // is 20 bytes, within the 26 of the Name field. Start advances one minute per record, so
    // record 1440 falls exactly one day after the first date.
    for (int i = 1; i <= kRecords; ++i) {
      std::string name = i % 10 == 0 ? std::string("Вход"_w)
                                     : std::string("Сотрудник Пётр "_w) + std::to_string(i);
      if (i == kRecords) name = std::string("ёлкин последний"_w);
      r.push_back({i, name, EncodeDate(2009, 1, 1) + i / 1440.0, i * 0.5});
    }
    return r;
  }();
  return rows;
}

// The last record's name in capitals. It matches only after folding, and only at record 100,000,
// so a search for it has to pass over every other record.
const std::string& LastNameUpper() {
  static const std::string s("ЁЛКИН ПОСЛЕДНИЙ"_w);
  return s;
}

// Fields are created before Open and looked up by name once, outside the loop. Each pass then
// writes through the same four references into the record that Append started, and Post stores it,
// so the append timing holds no name lookups per record.
void FillTable(TKMemTable& t) {
  t.CreateField("ID", ftInteger);
  t.CreateField("Name", ftString, 26);
  t.CreateField("Start", ftDateTime);
  t.CreateField("Value", ftFloat);
  t.Open();
  TField& id = t.FieldByName("ID");
  TField& name = t.FieldByName("Name");
  TField& start = t.FieldByName("Start");
  TField& value = t.FieldByName("Value");
  for (const Row& r : Rows()) {
    t.Append();
    id.SetAsInteger(r.id);
    name.SetAsString(r.name);
    start.SetAsDateTime(r.start);
    value.SetAsFloat(r.value);
    t.Post();
  }
}

// Built on first use and shared by the search and count benchmarks. It is handed out for change,
// so whoever sets a filter or moves the cursor must not count on the state left by another.
TKMemTable& Table() {
  static const std::unique_ptr<TKMemTable> t = [] {
    auto p = std::make_unique<TKMemTable>();
    FillTable(*p);
    return p;
  }();
  return *t;
}

// --- SQLite ------------------------------------------------------------------

void Check(int rc, sqlite3* db) {
  // DONE and ROW are the normal results of a step, so they pass beside OK. Anything else becomes
  // an exception with the connection's own message.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// Locate's fold: "ё" and "а".."я" to upper case, nothing else.
void FoldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Read as a blob, the name arrives as its stored bytes. Folding works on single Windows-1251
  // bytes: 0xB8 becomes 0xA8, and 0xE0 to 0xFF drop by 0x20, so 0xE0 becomes 0xC0. Latin letters
  // keep their case.
  const auto* in = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  std::string out(reinterpret_cast<const char*>(in), static_cast<std::size_t>(n));
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0xB8)
      c = static_cast<char>(0xA8);
    else if (u >= 0xE0)
      c = static_cast<char>(u - 0x20);
  }
  // The result lives in a local string, so SQLITE_TRANSIENT is needed to make SQLite copy it
  // before the function returns.
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

struct Db {
  sqlite3* db = nullptr;
  Db() {
    Check(sqlite3_open(":memory:", &db), db);
    Check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT, start REAL, value REAL)", nullptr,
                       nullptr, nullptr),
          db);
    // The names are tagged as UTF-8 though they hold Windows-1251 bytes. Database and function use
    // the same encoding, so SQLite converts nothing and the fold sees the bytes that were bound.
    Check(sqlite3_create_function(db, "kfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                  FoldFunction, nullptr, nullptr),
          db);
  }
  ~Db() { sqlite3_close(db); }
  // One transaction around all inserts keeps SQLite from committing after each row. The statement
  // is prepared once and must be reset after each step before it can take the next row's values.
  void Fill() {
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &st, nullptr), db);
    for (const Row& r : Rows()) {
      sqlite3_bind_int(st, 1, r.id);
      // SQLITE_STATIC lets SQLite read the name in place without a copy. That holds because the
      // rows live until the program ends.
      sqlite3_bind_text(st, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_double(st, 3, r.start);
      sqlite3_bind_double(st, 4, r.value);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  // The first column of the first row of `sql` with one text or int parameter.
  int64_t Scalar(const char* sql, const std::string* text, int number) {
    sqlite3_stmt* st;
    Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    // A non-null text decides which parameter is bound, and the number is then ignored. The text
    // is used in place too, but only has to outlast this call, since the statement is finalized
    // before the return.
    if (text)
      sqlite3_bind_text(st, 1, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    else
      sqlite3_bind_int(st, 1, number);
    // -1 stands for no row or a failed step. It cannot be mistaken for a result here: a count is
    // never negative, and the rowids of this table start at 1.
    int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
};

Db& FilledDb() {
  static Db db;
  // The comma expression runs Fill as part of initializing a static, so the rows are inserted on
  // the first call only and later callers get the same full database.
  static bool filled = (db.Fill(), true);
  (void)filled;
  return db;
}

// --- Appending ---------------------------------------------------------------

void BM_MemTable_Append(benchmark::State& state) {
  // Creating and destroying the table is timed along with the filling. The SQLite side does the
  // same with its database, so the two stay comparable.
  for (auto _ : state) {
    TKMemTable t;
    FillTable(t);
    benchmark::DoNotOptimize(t.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MemTable_Append)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Append(benchmark::State& state) {
  for (auto _ : state) {
    Db db;
    db.Fill();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Sqlite_Append)->Unit(benchmark::kMillisecond);

// --- Searching ---------------------------------------------------------------

void BM_MemTable_LocateLastId(benchmark::State& state) {
  TKMemTable& t = Table();
  for (auto _ : state) {
    // The previous pass left the cursor on the last record, so it goes back to the first to give
    // each pass the same start. ID 100,000 belongs to the last record.
    t.First();
    if (!t.Locate("ID", TVariant(kRecords), 0)) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_MemTable_LocateLastId)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_LocateLastId(benchmark::State& state) {
  Db& db = FilledDb();
  for (auto _ : state)
    if (db.Scalar("SELECT rowid FROM t WHERE id = ? LIMIT 1", nullptr, kRecords) < 0)
      state.SkipWithError("not found");
}
BENCHMARK(BM_Sqlite_LocateLastId)->Unit(benchmark::kMicrosecond);

void BM_MemTable_LocateNameFolded(benchmark::State& state) {
  TKMemTable& t = Table();
  for (auto _ : state) {
    t.First();
    if (!t.Locate("Name", TVariant(LastNameUpper()), loCaseInsensitive))
      state.SkipWithError("not found");
  }
}
BENCHMARK(BM_MemTable_LocateNameFolded)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_LocateNameFolded(benchmark::State& state) {
  Db& db = FilledDb();
  // Only the column is folded, because the parameter is already in capitals. The function is
  // therefore called for each row up to the match.
  for (auto _ : state)
    if (db.Scalar("SELECT rowid FROM t WHERE kfold(name) = ? LIMIT 1", &LastNameUpper(), 0) < 0)
      state.SkipWithError("not found");
}
BENCHMARK(BM_Sqlite_LocateNameFolded)->Unit(benchmark::kMicrosecond);

// --- Counting under a filter -------------------------------------------------

void BM_MemTable_FilteredCount(benchmark::State& state) {
  TKMemTable& t = Table();
  const std::string filter = "ID > 50000 AND Name = '" + std::string("Вход"_w) + "'";
  t.SetFiltered(true);
  for (auto _ : state) {
    t.SetFilter(filter);  // set again: the cached count is not what is timed
    if (t.RecordCount() != 4999) state.SkipWithError("wrong count");
  }
  // The table is shared, so the filter is switched off again; left on, it would hide records from
  // whichever benchmark uses the table next.
  t.SetFiltered(false);
}
BENCHMARK(BM_MemTable_FilteredCount)->Unit(benchmark::kMillisecond);

void BM_Sqlite_FilteredCount(benchmark::State& state) {
  Db& db = FilledDb();
  const std::string name("Вход"_w);
  for (auto _ : state)
    if (db.Scalar("SELECT count(*) FROM t WHERE id > 50000 AND name = ?", &name, 0) != 4999)
      state.SkipWithError("wrong count");
}
BENCHMARK(BM_Sqlite_FilteredCount)->Unit(benchmark::kMillisecond);

// --- The XML load ------------------------------------------------------------

const std::string& Document() {
  static const std::string doc = [] {
    std::string d =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<DATAPACKET>\r\n<schema>\r\n"
        "<field name=\"ID\" type=\"3\" size=\"0\"/>\r\n"
        "<field name=\"Name\" type=\"1\" size=\"26\"/>\r\n"
        "<field name=\"Start\" type=\"11\" size=\"0\"/>\r\n"
        "<field name=\"Value\" type=\"6\" size=\"0\"/>\r\n</schema>\r\n";
    // Names go in without escaping, which works because none holds a markup character. A name with
    // an ampersand or an angle bracket would make the document malformed.
    for (const Row& r : Rows())
      d += "<record><field name=\"ID\">" + IntToStr(r.id) + "</field><field name=\"Name\">" +
           r.name + "</field><field name=\"Start\">" +
           FormatDateTime("dd.mm.yyyy hh:nn:ss", r.start) + "</field><field name=\"Value\">" +
           FloatToStr(r.value) + "</field></record>\r\n";
    return d + "</DATAPACKET>\r\n";
  }();
  return doc;
}

void BM_XmlSql_Load(benchmark::State& state) {
  const std::string& doc = Document();
  // The loader is reused over all passes while the table is new each time, so records cannot pile
  // up and the count stays at 100,000.
  TXmlSql loader;
  for (auto _ : state) {
    TKMemTable t;
    loader.LoadFromString(doc, &t);
    if (t.RecordCount() != kRecords) state.SkipWithError("wrong count");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlSql_Load)->Unit(benchmark::kMillisecond);

// Does the least a handler can, adding one per callback, so the pass measures the scanner alone.
// Handing the count to DoNotOptimize keeps it from being dropped as unused.
class CountingHandler : public TXmlHandler {
 public:
  void OnStartTag(std::string_view) override { ++parts; }
  void OnEndTag(std::string_view) override { ++parts; }
  void OnContent(std::string_view) override { ++parts; }
  void OnAttributes(std::string_view, const TXmlAttributes&) override { ++parts; }
  int64_t parts = 0;
};

void BM_XmlScanner_Pass(benchmark::State& state) {
  const std::string& doc = Document();
  TXmlScanner scanner(kMaxXmlDepth, TXmlScanOptions{true, true});
  for (auto _ : state) {
    CountingHandler h;
    scanner.Scan(doc, h);
    benchmark::DoNotOptimize(h.parts);
  }
  // Both XML benchmarks report bytes of the same document, so their rates can be set side by side
  // to see what the load adds to scanning.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlScanner_Pass)->Unit(benchmark::kMillisecond);

}  // namespace
