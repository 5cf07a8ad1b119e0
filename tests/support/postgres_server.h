// A PostgreSQL server of the tests' own, one per test program: Debian's initdb makes a cluster
// in a temporary directory and the server runs as a child of the test program, listening on a
// Unix socket in that directory only. It stops and its directory goes when the program ends;
// should the program die instead, the server is sent SIGQUIT with it (the parent-death
// signal), so that no server outlives its tests. PostgreSQL refuses to run as root: as root
// the server runs as the tests' unprivileged user (unprivileged_user.h).
//
//   pgtest::Server& server = pgtest::Server::Shared();  // started on first use
//   ASSERT_TRUE(server.running()) << server.error();
//   const std::string db = server.NewDatabase();        // an empty UTF8 database
//   tavrin run --store <server.Uri(db)> ...             // as the superuser "postgres" (trust)
//   server.Execute(db, "CREATE ROLE ...");              // SQL as the superuser
//
// Authentication is "trust" on the socket, but for the role kPasswordRole, which must give its
// password (scram-sha-256): the tests of libpq's password file use it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pgtest {

inline constexpr const char* kPasswordRole = "tavrin_pw";

enum class Durability {
  None,     // fsync and synchronous commit off: the tests' cluster never outlives a crash
  Default,  // PostgreSQL's own settings, every commit flushed, for figures a sysop would see
};

class Server {
 public:
  // The program's server, started on the first call (from the main thread: the server is tied
  // to the life of the thread that starts it); the first call's `durability` holds.
  static Server& Shared(Durability durability = Durability::None);

  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // The directory of the server's socket, the libpq "host" of a Unix socket.
  const std::string& socket_dir() const { return dir_; }

  // Stop the server (a fast shutdown) and start it again on the same cluster, as a test of a
  // server that is away does.
  void Stop();
  bool Start();

  // A connection URI for `database` as `user` over the socket.
  std::string Uri(std::string_view database, std::string_view user = "postgres") const;
  // A new empty database, encoding UTF8; its name.
  std::string NewDatabase();
  // A name no other call in this program gives: `prefix` and a number.
  std::string UniqueName(std::string_view prefix);
  // `sql` (one or more statements) run as the superuser in `database`; false with error() set.
  bool Execute(std::string_view database, std::string_view sql);
  // The first value of the first row `sql` gives, as text ("" when there is none or on an
  // error, which error() tells).
  std::string Query(std::string_view database, std::string_view sql);
  // kPasswordRole with its password, made once; the password.
  std::string PasswordRole();

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  explicit Server(Durability durability);
  bool Init();

  Durability durability_;
  pid_t owner_ = 0;  // the test program; a forked child that exits leaves the server alone
  pid_t pid_ = -1;   // the server's postmaster
  uid_t uid_ = 0;    // whom the server runs as
  gid_t gid_ = 0;
  std::string dir_;
  std::string error_;
  int names_ = 0;
  bool password_role_made_ = false;
};

// A TCP socket on the loopback that takes connections and never says a word, as a server host
// that hangs does.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

}  // namespace pgtest
