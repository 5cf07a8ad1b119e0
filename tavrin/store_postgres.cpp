// The option store on a PostgreSQL server, reached with a libpq connection URI: the same
// records as the SQLite store, in the schema "tavrin" of the URI's database, made on first use
// and checked by its version. Every statement takes its values as parameters: nothing from
// outside is ever part of SQL text.
//
// libpq is loaded when a PostgreSQL store is first opened. Linked in, it and what it needs
// (TLS, Kerberos, LDAP, SASL: 22 libraries on Debian 12) would be loaded at every start of
// tavrin, an SQLite store too, and that was 2.5 ms here, on the way to every caller's first byte.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "tavrin/store.h"

namespace tavrin {
namespace {

// How long a connection may take when neither the URI nor PGCONNECT_TIMEOUT says: a caller
// waits in front of a blank screen meanwhile. A server on the same network answers in
// milliseconds; 5 s leaves room for one lost packet (TCP sends its first SYN again after 1 s,
// its second after 3 s), and a caller who has waited 5 s is still there to be told.
constexpr int kDefaultConnectTimeoutSeconds = 5;

// Settings the URI and libpq's environment variables may override. A row another session holds
// locked is waited for 10 s, as the SQLite store waits for a writer; a server that stops
// answering in the middle of a statement is given up on within about 10 s rather than TCP's 15
// minutes.
constexpr const char* kServerOptions = "-c lock_timeout=10s";
constexpr const char* kTcpUserTimeoutMs = "10000";
constexpr const char* kKeepalivesIdleSeconds = "5";
constexpr const char* kKeepalivesIntervalSeconds = "2";
constexpr const char* kKeepalivesCount = "3";

// The key of the advisory lock under which the schema is made: nodes starting together on a
// new database make it one after the other.
constexpr std::int64_t kSchemaLockKey = 0x54617672696E0002;

// How often a statement is tried when the server answers a serialization failure, a deadlock
// or a duplicate made by a concurrent transaction, each of which a second try gets past.
constexpr int kAttempts = 5;

// A record number of none, as the SQLite store keeps it.
constexpr std::int64_t kNoNumber = -1;

// stored_at as microseconds since 1970 in whole numbers on every server version (extract's
// epoch is a double before PostgreSQL 14).
constexpr std::string_view kStoredAtMicroseconds =
    "(extract(epoch FROM date_trunc('second', stored_at))::bigint * 1000000"
    " + extract(microseconds FROM stored_at)::bigint % 1000000)";
// The statement's fifth parameter, microseconds since 1970, as a stored_at.
constexpr std::string_view kMicrosecondsToStoredAt =
    "(timestamptz 'epoch' + $5::bigint * interval '1 microsecond')";

// Where the store's password goes, since it never stands in the URI.
constexpr std::string_view kWherePasswordsGo =
    "give it in libpq's password file (~/.pgpass, or the file PGPASSFILE names)"
    " or in a service file (PGSERVICE or service=NAME, with ~/.pg_service.conf)";

constexpr const char* kCreateCallers =
    "CREATE TABLE IF NOT EXISTS tavrin.callers ("
    " number bigint NOT NULL,"  // the user's record number, -1 for none
    " name text NOT NULL,"
    " flags_c integer NOT NULL CHECK (flags_c BETWEEN 0 AND 255),"
    " flags_d integer NOT NULL CHECK (flags_d BETWEEN 0 AND 255),"
    " stored_at timestamptz NOT NULL,"
    " PRIMARY KEY (number, name))";
constexpr const char* kCreateStoreInfo =
    "CREATE TABLE IF NOT EXISTS tavrin.store_info (schema_version integer NOT NULL)";

// The libpq functions used, resolved from the library when it is loaded.
// clang-format off
#define TAVRIN_LIBPQ_FUNCTIONS(X)                                                            \
  X(PQconninfoParse) X(PQconninfoFree) X(PQfreemem)                                         \
  X(PQconnectStartParams) X(PQconnectPoll) X(PQsocket) X(PQstatus) X(PQerrorMessage)        \
  X(PQhost) X(PQport) X(PQfinish) X(PQsetNoticeProcessor) X(PQparameterStatus)              \
  X(PQexec) X(PQexecParams) X(PQresultStatus) X(PQresultErrorField) X(PQclear)              \
  X(PQntuples) X(PQgetvalue) X(PQcmdTuples) X(PQtransactionStatus)                         \
  X(PQconnectionNeedsPassword)
// clang-format on

struct Libpq {
#define TAVRIN_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  TAVRIN_LIBPQ_FUNCTIONS(TAVRIN_LIBPQ_POINTER)
#undef TAVRIN_LIBPQ_POINTER
};

Libpq libpq;

// libpq, loaded once; false with `error` when it cannot be.
bool LoadLibpq(std::string& error) {
  static const std::string failure = [] {
    void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string(dlerror()) + " (Debian's package libpq5)";
#define TAVRIN_LIBPQ_RESOLVE(name)                                            \
  libpq.name = reinterpret_cast<decltype(libpq.name)>(dlsym(library, #name)); \
  if (libpq.name == nullptr) return std::string("libpq.so.5 has no " #name);
    TAVRIN_LIBPQ_FUNCTIONS(TAVRIN_LIBPQ_RESOLVE)
#undef TAVRIN_LIBPQ_RESOLVE
    return std::string();
  }();
  error = failure;
  return failure.empty();
}

struct ResultDeleter {
  void operator()(PGresult* result) const { libpq.PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool Succeeded(const Result& result) {
  if (result == nullptr) return false;
  const ExecStatusType status = libpq.PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string_view Field(const Result& result, int field) {
  const char* text = result == nullptr ? nullptr : libpq.PQresultErrorField(result.get(), field);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// libpq's text in one line: its lines (a message and its hint, or one per host tried) joined
// with "; ".
std::string OneLine(std::string_view text) {
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    while (!part.empty() && (part.front() == '\t' || part.front() == ' ')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == '\r' || part.back() == ' ')) part.remove_suffix(1);
    if (!part.empty()) line += (line.empty() ? "" : "; ") + std::string(part);
    start = end + 1;
  }
  return line;
}

std::int64_t Integer(const PGresult* result, int row, int column) {
  const char* text = libpq.PQgetvalue(result, row, column);
  std::int64_t value = 0;
  std::from_chars(text, text + std::string_view(text).size(), value);
  return value;
}

std::string NumberText(const CallerKey& key) {
  return std::to_string(key.number.value_or(kNoNumber));
}

// A URI's text with the secrets in it (the password of its user part, the value of a password
// parameter) replaced by "***"; the secrets as they stood.
struct RedactedUri {
  std::string text;
  std::vector<std::string> secrets;
};

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Generous on purpose: whatever libpq could take for a password is covered, whichever '@'
// it takes to end the user part.
RedactedUri Redact(std::string_view uri) {
  RedactedUri redacted;
  const std::size_t after_scheme = uri.find("://") + 3;
  const std::size_t query = uri.find('?', after_scheme);
  std::string_view head = uri.substr(0, query);
  const std::size_t slash = head.find('/', after_scheme);
  const std::size_t at = head.substr(0, slash).rfind('@');
  const std::size_t colon = head.find(':', after_scheme);
  if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
    redacted.secrets.emplace_back(head.substr(colon + 1, at - colon - 1));
    redacted.text = std::string(head.substr(0, colon + 1)) + "***" + std::string(head.substr(at));
  } else {
    redacted.text = head;
  }
  if (query == std::string_view::npos) return redacted;
  std::string_view rest = uri.substr(query + 1);
  redacted.text += '?';
  bool first = true;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view parameter = rest.substr(0, amp);
    const std::size_t equals = parameter.find('=');
    if (!first) redacted.text += '&';
    first = false;
    if (equals != std::string_view::npos &&
        PercentDecoded(parameter.substr(0, equals)) == "password") {
      redacted.secrets.emplace_back(parameter.substr(equals + 1));
      redacted.text += std::string(parameter.substr(0, equals + 1)) + "***";
    } else {
      redacted.text += parameter;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return redacted;
}

// `text` (a message of libpq's about `uri`) with the URI and its secrets redacted.
std::string Scrubbed(std::string text, std::string_view uri) {
  const RedactedUri redacted = Redact(uri);
  const auto replace_all = [&](std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
  };
  replace_all(uri, redacted.text);
  for (const std::string& secret : redacted.secrets) {
    replace_all(secret, "***");
    replace_all(PercentDecoded(secret), "***");
  }
  return text;
}

// What the URI says of the connection, as far as tavrin needs to know.
struct UriSettings {
  bool has_password = false;
  std::string connect_timeout;  // empty: not given
  int hosts = 1;                // the number of hosts (or addresses) to try
};

bool ReadUri(const std::string& uri, const std::string& name, UriSettings& settings,
             std::string& error) {
  char* message = nullptr;
  PQconninfoOption* options = libpq.PQconninfoParse(uri.c_str(), &message);
  if (options == nullptr) {
    error = name + ": not a PostgreSQL connection URI: " +
            OneLine(Scrubbed(message != nullptr ? message : "out of memory", uri));
    if (message != nullptr) libpq.PQfreemem(message);
    return false;
  }
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    const std::string_view keyword = o->keyword, value = o->val;
    if (keyword == "password") settings.has_password = true;
    if (keyword == "connect_timeout") settings.connect_timeout = value;
    if (keyword == "host" || keyword == "hostaddr") {
      settings.hosts = std::max<int>(
          settings.hosts, 1 + static_cast<int>(std::count(value.begin(), value.end(), ',')));
    }
  }
  libpq.PQconninfoFree(options);
  return true;
}

// libpq's connect_timeout as it reads it: a whole number of seconds, at least 2, and 0 or a
// negative number for no limit. Text that is not a number gets the default here (libpq's
// own connect would refuse it, but a connection made step by step never reads it).
int ConnectTimeoutSeconds(const UriSettings& settings) {
  std::string text = settings.connect_timeout;
  if (text.empty()) {
    const char* variable = std::getenv("PGCONNECT_TIMEOUT");
    if (variable == nullptr || *variable == '\0') return kDefaultConnectTimeoutSeconds;
    text = variable;
  }
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultConnectTimeoutSeconds;
  return seconds <= 0 ? 0 : std::max(seconds, 2);
}

void IgnoreNotice(void*, const char*) {}

class PostgresStore : public OptionStore {
 public:
  // `connect_seconds`: the time a connection may take, all hosts together; 0 for no limit.
  PostgresStore(std::string uri, std::string name, int connect_seconds)
      : uri_(std::move(uri)), name_(std::move(name)), connect_seconds_(connect_seconds) {}
  ~PostgresStore() override { Disconnect(); }

  bool Get(const CallerKey& key, StoredFlags& flags, bool& found, std::string& error) override {
    flags = {};
    found = false;
    const Result result = Run(
        "cannot read the options",
        [&] {
          return Exec(
              "SELECT flags_c, flags_d FROM tavrin.callers"
              " WHERE number = $1::bigint AND name = $2::text",
              {NumberText(key), key.name});
        },
        error);
    if (result == nullptr) return false;
    found = libpq.PQntuples(result.get()) > 0;
    if (found) {
      flags.flags_c = static_cast<std::uint8_t>(Integer(result.get(), 0, 0));
      flags.flags_d = static_cast<std::uint8_t>(Integer(result.get(), 0, 1));
    }
    return true;
  }

  bool Put(const CallerKey& key, const FlagChange& change, std::string& error) override {
    bool applied = false;
    return !change.Changed() || Change(" stored_at = greatest(c.stored_at, EXCLUDED.stored_at)",
                                       key, change, applied, error);
  }

  bool PutIfNewer(const CallerKey& key, const FlagChange& change, bool& applied,
                  std::string& error) override {
    return Change(" stored_at = EXCLUDED.stored_at WHERE c.stored_at < EXCLUDED.stored_at", key,
                  change, applied, error);
  }

  bool List(const CallerVisitor& visit, std::string& error) override {
    return Select("", {}, visit, error);
  }

  bool ListNumber(std::optional<std::int64_t> number, const CallerVisitor& visit,
                  std::string& error) override {
    return Select(" WHERE number = $1::bigint", {std::to_string(number.value_or(kNoNumber))}, visit,
                  error);
  }

  bool Forget(const CallerKey& key, bool& removed, std::string& error) override {
    const Result result = Run(
        "cannot remove the caller",
        [&] {
          return Exec("DELETE FROM tavrin.callers WHERE number = $1::bigint AND name = $2::text",
                      {NumberText(key), key.name});
        },
        error);
    if (result == nullptr) return false;
    removed = std::string_view(libpq.PQcmdTuples(result.get())) != "0";
    return true;
  }

  bool Merge(const std::vector<StoredCaller>& callers, MergeCount& count,
             std::string& error) override {
    const std::string upsert =
        "INSERT INTO tavrin.callers AS c (number, name, flags_c, flags_d, stored_at)"
        " VALUES ($1::bigint, $2::text, $3::integer, $4::integer, " +
        std::string(kMicrosecondsToStoredAt) +
        ") ON CONFLICT (number, name) DO UPDATE SET flags_c = EXCLUDED.flags_c,"
        " flags_d = EXCLUDED.flags_d, stored_at = EXCLUDED.stored_at"
        " WHERE c.stored_at < EXCLUDED.stored_at RETURNING true";
    return Run(
               "cannot store the callers",
               [&] {
                 count = {};
                 Transaction t(*this);
                 for (const StoredCaller& caller : callers) {
                   if (!t.Step(upsert, {NumberText(caller.key), caller.key.name,
                                        std::to_string(caller.flags.flags_c),
                                        std::to_string(caller.flags.flags_d),
                                        std::to_string(caller.stored_at)})) {
                     break;
                   }
                   (t.Rows() > 0 ? count.copied : count.kept) += 1;
                 }
                 return t.Commit();
               },
               error) != nullptr;
  }

  void Idle() override { Disconnect(); }

  // Connect, and check the schema, making it first when `create` and there is none. A store to
  // be written (`write`) is proven writable by the same query: the role may insert, update and
  // delete callers, and the server takes writes (a standby does not).
  bool Open(bool write, bool create, std::string& error) {
    const char* query =
        write ? "SELECT schema_version, has_table_privilege('tavrin.callers', 'INSERT')"
                " AND has_table_privilege('tavrin.callers', 'UPDATE')"
                " AND has_table_privilege('tavrin.callers', 'DELETE'),"
                " current_setting('transaction_read_only') = 'on' FROM tavrin.store_info"
              : "SELECT schema_version FROM tavrin.store_info";
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string sqlstate;
      const Result result = Run(
          "cannot read the schema", [&] { return Exec(query, {}); }, error, {"42P01", "3F000"},
          &sqlstate);
      if (result != nullptr)
        return CheckVersion(result, error) && (!write || CheckWritable(result, error));
      if (sqlstate.empty()) return false;
      // No table tavrin.store_info (42P01) or no schema tavrin (3F000).
      if (!create) {
        error = name_ + ": no option store in this database (no table tavrin.store_info)";
        return false;
      }
      if (!MakeSchema(error)) return false;
    }
    error = name_ + ": not an option store of tavrin";
    return false;
  }

 private:
  // The schema made in one transaction under the advisory lock: a node that waited for it
  // finds the tables there and adds nothing. The schema "tavrin" itself is made only when
  // missing, so that a role that may create in it but not in the database can make the tables.
  bool MakeSchema(std::string& error) {
    const bool made =
        Run(
            "cannot create the schema",
            [&] {
              Transaction t(*this);
              t.Step("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kSchemaLockKey)});
              if (t.Step("SELECT to_regnamespace('tavrin') IS NULL") && t.Text() == "t") {
                t.Step("CREATE SCHEMA tavrin");
              }
              t.Step(kCreateCallers);
              t.Step(kCreateStoreInfo);
              t.Step(
                  "INSERT INTO tavrin.store_info (schema_version) SELECT $1::integer"
                  " WHERE NOT EXISTS (SELECT FROM tavrin.store_info)",
                  {std::to_string(kStoreSchemaVersion)});
              return t.Commit();
            },
            error) != nullptr;
    // Permission denied (for the database, or for the schema the administrator made).
    if (!made && failed_state_ == "42501") {
      error +=
          "; the server's administrator makes the schema tavrin and gives the role USAGE "
          "and CREATE on it (man tavrin)";
    }
    return made;
  }

  bool CheckWritable(const Result& result, std::string& error) const {
    const char* why = nullptr;
    if (std::string_view(libpq.PQgetvalue(result.get(), 0, 1)) != "t") {
      why = "the role may not insert, update and delete in tavrin.callers";
    } else if (std::string_view(libpq.PQgetvalue(result.get(), 0, 2)) == "t") {
      why =
          "the server takes no writes (transaction_read_only is on: a standby, or a read-only "
          "default)";
    }
    if (why == nullptr) return true;
    error = name_ + ": cannot write the option store: " + why;
    return false;
  }

  // One upsert of a run's change in one statement, so in one transaction, the row locked from
  // its read to its write: $3, $4 the flags the run left; $6, $7 the bits it flipped, which
  // take the run's values while every other bit keeps the stored one. `stored_at` the rest of
  // the statement: how the time is set, and for a kept result the condition. `applied` tells
  // whether the record changed.
  bool Change(std::string_view stored_at, const CallerKey& key, const FlagChange& change,
              bool& applied, std::string& error) {
    applied = false;
    const std::string sql =
        "INSERT INTO tavrin.callers AS c (number, name, flags_c, flags_d, stored_at)"
        " VALUES ($1::bigint, $2::text, $3::integer & $6::integer, $4::integer & $7::integer, " +
        std::string(kMicrosecondsToStoredAt) +
        ") ON CONFLICT (number, name) DO UPDATE SET"
        " flags_c = (c.flags_c & ~$6::integer) | ($3::integer & $6::integer),"
        " flags_d = (c.flags_d & ~$7::integer) | ($4::integer & $7::integer)," +
        std::string(stored_at) + " RETURNING true";
    const auto text = [](int value) { return std::to_string(value); };
    const Result result = Run(
        "cannot store the options",
        [&] {
          return Exec(sql, {NumberText(key), key.name, text(change.after.flags_c),
                            text(change.after.flags_d), std::to_string(change.at),
                            text(change.before.flags_c ^ change.after.flags_c),
                            text(change.before.flags_d ^ change.after.flags_d)});
        },
        error);
    if (result == nullptr) return false;
    applied = libpq.PQntuples(result.get()) > 0;
    return true;
  }

  // The callers `where` picks, by number and name, read through a cursor a batch at a time so
  // that a store of any size takes the same memory. Once a caller has been given to `visit`, a
  // lost connection is not tried again: what was given cannot be taken back.
  bool Select(std::string_view where, const std::vector<std::string>& parameters,
              const CallerVisitor& visit, std::string& error) {
    constexpr const char* kFetch = "FETCH FORWARD 5000 FROM tavrin_callers";
    bool given = false;
    return Run(
               "cannot list the callers",
               [&] {
                 Transaction t(*this, "BEGIN READ ONLY");
                 t.Step(
                     "DECLARE tavrin_callers NO SCROLL CURSOR FOR SELECT number, name, "
                     "flags_c, flags_d, " +
                         std::string(kStoredAtMicroseconds) + " FROM tavrin.callers" +
                         std::string(where) + " ORDER BY number, name COLLATE \"C\"",
                     parameters);
                 bool more = true;
                 while (more && t.Step(kFetch)) {
                   const PGresult* rows = t.result();
                   const int count = libpq.PQntuples(rows);
                   more = count > 0;
                   for (int row = 0; more && row < count; ++row) {
                     given = true;
                     more = visit(CallerAt(rows, row));
                   }
                 }
                 return t.Commit();
               },
               error, {}, nullptr, &given) != nullptr;
  }

  static StoredCaller CallerAt(const PGresult* rows, int row) {
    StoredCaller caller;
    const std::int64_t number = Integer(rows, row, 0);
    if (number != kNoNumber) caller.key.number = number;
    caller.key.name = libpq.PQgetvalue(rows, row, 1);
    caller.flags.flags_c = static_cast<std::uint8_t>(Integer(rows, row, 2));
    caller.flags.flags_d = static_cast<std::uint8_t>(Integer(rows, row, 3));
    caller.stored_at = Integer(rows, row, 4);
    return caller;
  }

  bool CheckVersion(const Result& result, std::string& error) const {
    if (libpq.PQntuples(result.get()) != 1) {
      error = name_ + ": not an option store of tavrin";
      return false;
    }
    const std::int64_t version = Integer(result.get(), 0, 0);
    if (version != kStoreSchemaVersion) {
      error = name_ + ": an option store of schema version " + std::to_string(version) +
              ", this tavrin reads version " + std::to_string(kStoreSchemaVersion);
      return false;
    }
    return true;
  }

  // Statements in one transaction, each run only while all before it succeeded; Commit()
  // gives the failing statement's result, or the commit's.
  class Transaction {
   public:
    explicit Transaction(PostgresStore& store, const char* begin = "BEGIN")
        : store_(store), result_(store.Exec(begin, {})) {}
    bool Step(std::string_view sql, const std::vector<std::string>& parameters = {}) {
      if (Succeeded(result_)) result_ = store_.Exec(sql, parameters);
      return Succeeded(result_);
    }
    int Rows() const { return libpq.PQntuples(result_.get()); }
    const PGresult* result() const { return result_.get(); }
    std::string_view Text() const { return libpq.PQgetvalue(result_.get(), 0, 0); }
    Result Commit() {
      Step("COMMIT");
      return std::move(result_);
    }

   private:
    PostgresStore& store_;
    Result result_;
  };

  // One try of `body` on a connection, made first when there is none, and more tries when the
  // server asks for one (a serialization failure, a deadlock, a duplicate from a concurrent
  // transaction) or the connection was lost (the server restarted, or closed an idle
  // connection): each body does nothing twice that it does not mean once. The body's last
  // result when it succeeded; null with `error` otherwise, and `sqlstate` set when the server's
  // error is one of `expected`, which is then not an error of its own. A body that has set
  // `final` is not tried again.
  Result Run(std::string_view what, const std::function<Result()>& body, std::string& error,
             std::initializer_list<std::string_view> expected = {}, std::string* sqlstate = nullptr,
             const bool* final = nullptr) {
    bool reconnected = false;
    failed_state_.clear();
    for (int attempt = 1;; ++attempt) {
      if (conn_ == nullptr && !Connect(error)) return nullptr;
      Result result = body();
      if (Succeeded(result)) return result;
      const std::string_view state = Field(result, PG_DIAG_SQLSTATE);
      const std::string message =
          result != nullptr && !Field(result, PG_DIAG_MESSAGE_PRIMARY).empty()
              ? std::string(Field(result, PG_DIAG_MESSAGE_PRIMARY))
              : OneLine(libpq.PQerrorMessage(conn_));
      const bool lost = libpq.PQstatus(conn_) == CONNECTION_BAD;
      if (lost) {
        Disconnect();
      } else if (libpq.PQtransactionStatus(conn_) != PQTRANS_IDLE) {
        const Result rollback(libpq.PQexec(conn_, "ROLLBACK"));
      }
      for (const std::string_view e : expected) {
        if (state == e && sqlstate != nullptr) {
          *sqlstate = state;
          return nullptr;
        }
      }
      const bool again = (final == nullptr || !*final) &&
                         (state == "40001" || state == "40P01" || state == "23505" ||
                          state == "42P07" || state == "42P06");
      if (lost && !reconnected && (final == nullptr || !*final)) {
        reconnected = true;
        continue;
      }
      if (again && attempt < kAttempts) continue;
      failed_state_ = state;
      error = name_ + ": " + std::string(what) + ": " + message;
      return nullptr;
    }
  }

  Result Exec(std::string_view sql, const std::vector<std::string>& parameters) {
    std::vector<const char*> values;
    for (const std::string& p : parameters) values.push_back(p.c_str());
    return Result(libpq.PQexecParams(conn_, std::string(sql).c_str(),
                                     static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0));
  }

  // A connection within the connect time, with libpq's notices kept off standard error (which
  // may be the caller's line) from the start. Connection defaults come before the URI, which
  // overrides them; the client's encoding after it: the store speaks UTF-8.
  bool Connect(std::string& error) {
    std::vector<const char*> keys, values;
    const auto set = [&](const char* key, const char* value) {
      keys.push_back(key);
      values.push_back(value);
    };
    if (std::getenv("PGOPTIONS") == nullptr) set("options", kServerOptions);
    set("tcp_user_timeout", kTcpUserTimeoutMs);
    set("keepalives_idle", kKeepalivesIdleSeconds);
    set("keepalives_interval", kKeepalivesIntervalSeconds);
    set("keepalives_count", kKeepalivesCount);
    set("fallback_application_name", "tavrin");
    set("dbname", uri_.c_str());
    set("client_encoding", "UTF8");
    set(nullptr, nullptr);
    PGconn* conn = libpq.PQconnectStartParams(keys.data(), values.data(), 1);
    if (conn == nullptr) {
      error = name_ + ": cannot connect to the option store: out of memory";
      return false;
    }
    libpq.PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connect_seconds_);
    PostgresPollingStatusType status =
        libpq.PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    std::string failure;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
      int wait_ms = -1;
      if (connect_seconds_ > 0) {
        wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count());
        if (wait_ms <= 0) break;
      }
      pollfd p{libpq.PQsocket(conn),
               static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      const int ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        status = PGRES_POLLING_FAILED;
        break;
      }
      if (ready > 0) status = libpq.PQconnectPoll(conn);
    }
    if (status == PGRES_POLLING_OK) {
      const char* encoding = libpq.PQparameterStatus(conn, "server_encoding");
      if (encoding != nullptr && std::string_view(encoding) == "UTF8") {
        conn_ = conn;
        return true;
      }
      failure = std::string("the database's encoding is ") +
                (encoding != nullptr ? encoding : "unknown") +
                ", the option store needs one in UTF8";
    } else if (status == PGRES_POLLING_FAILED) {
      failure = "cannot connect to the option store: " + OneLine(libpq.PQerrorMessage(conn));
      // libpq's "no password supplied" says nothing of where a password is looked for.
      if (libpq.PQconnectionNeedsPassword(conn) != 0) {
        failure += "; the server asks for a password: " + std::string(kWherePasswordsGo);
      }
    } else {
      const char* host = libpq.PQhost(conn);
      const char* port = libpq.PQport(conn);
      failure = "cannot connect to the option store: no answer from " +
                std::string(host != nullptr ? host : "the server") +
                (port != nullptr && *port != '\0' ? std::string(" port ") + port : "") +
                " within " + std::to_string(connect_seconds_) + " s";
    }
    libpq.PQfinish(conn);
    error = name_ + ": " + failure;
    return false;
  }

  void Disconnect() {
    if (conn_ != nullptr) libpq.PQfinish(conn_);
    conn_ = nullptr;
  }

 private:
  std::string uri_;
  std::string name_;
  int connect_seconds_;
  PGconn* conn_ = nullptr;
  std::string failed_state_;  // the SQLSTATE of the statement Run last gave up on
};

// libpq loaded and `uri` read, one tavrin may use: a URI libpq takes, without a password.
bool ReadStoreUri(const std::string& uri, const std::string& name, UriSettings& settings,
                  std::string& error) {
  if (!LoadLibpq(error)) {
    error = name + ": cannot use a PostgreSQL store: " + error;
    return false;
  }
  if (!ReadUri(uri, name, settings, error)) return false;
  if (settings.has_password) {
    error = name + ": a password in the store's URI would stand on command lines and in logs; " +
            std::string(kWherePasswordsGo);
    return false;
  }
  return true;
}

}  // namespace

bool IsPostgresUri(std::string_view place) {
  return place.starts_with("postgresql://") || place.starts_with("postgres://");
}

std::string StoreName(std::string_view place) {
  return IsPostgresUri(place) ? Redact(place).text : std::string(place);
}

bool CheckPostgresUri(const std::string& uri, std::string& error) {
  UriSettings settings;
  return ReadStoreUri(uri, StoreName(uri), settings, error);
}

std::unique_ptr<OptionStore> OpenPostgresStore(const std::string& uri, StoreOpening opening,
                                               std::string& error) {
  const std::string name = StoreName(uri);
  UriSettings settings;
  if (!ReadStoreUri(uri, name, settings, error)) return nullptr;
  // libpq's connect_timeout is for each host in turn; here it is for all of them together.
  auto store =
      std::make_unique<PostgresStore>(uri, name, ConnectTimeoutSeconds(settings) * settings.hosts);
  if (!store->Open(opening != StoreOpening::ReadOnly, opening == StoreOpening::Create, error)) {
    return nullptr;
  }
  return store;
}

}  // namespace tavrin
