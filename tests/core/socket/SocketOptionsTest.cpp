/*
 * Checks every socket option class in one table: each row can build an instance, print all its
 * properties as one string, and set them all away from their defaults. The generic tests run over
 * all rows: fresh objects must print their defaults, Assign must copy all properties into an
 * independent object, and Assign from an unrelated class must raise EConvertError and leave the
 * target as it was. Further tests cover the two watchdog classes rejecting each other, reads of
 * watchdog and heart-beat settings while another thread writes them, TLS base assignment and
 * setters, and the protocol range for each TLS version.
 */
#include "core/socket/vrxSocket_Authentication.h"
#include "core/socket/vrxSocket_Options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace vrx {
namespace socket_options_test {
namespace {

// One row per option class: how to make it, how to print every property, and how to
// set every property to a value other than its default.
struct OptionCase {
  // Row label, streamed into every failure message so a failing class can be identified.
  const char* name;
  // Builds a fresh default instance behind a TPersistent pointer, so the tests can call Assign and
  // ClassName without knowing the type.
  std::function<std::unique_ptr<TPersistent>()> make;
  std::function<std::string(const TPersistent&)> dump;
  std::function<void(TPersistent&, int)> mutate;  // the number varies the values
  // Expected dump of a freshly made instance.
  std::string defaults;
};

// Wraps typed dump and mutate functions so they fit the TPersistent-based row; dynamic_cast to a
// reference throws std::bad_cast if a row is handed an object of the wrong class.
template <class T>
OptionCase Case(const char* aName, std::function<std::string(const T&)> aDump,
                std::function<void(T&, int)> aMutate, std::string aDefaults) {
  return {aName,
          [] { return std::make_unique<T>(); },
          [aDump](const TPersistent& p) { return aDump(dynamic_cast<const T&>(p)); },
          [aMutate](TPersistent& p, int seed) { aMutate(dynamic_cast<T&>(p), seed); },
          std::move(aDefaults)};
}

// Puts a '|' after each value, so Join(0, 60) gives "0|60|" and an empty string leaves two bars in
// a row. Bools are streamed without boolalpha and print as 0 or 1.
template <class... A>
std::string Join(const A&... a) {
  std::ostringstream s;
  ((s << a << '|'), ...);
  return s.str();
}

// Puts a comma after each item, so {"h2"} gives "[h2,]" and an empty list gives "[]".
std::string DumpList(const TvrxStringList& l) {
  std::string r = "[";
  for (auto& x : l) r += x + ",";
  return r + "]";
}

std::string DumpTLSBase(const TvrxSocketTLS_Options_Base& o) {
  return Join(o.CertFile, o.KeyFile, o.Password, o.RootCertFile, o.VerifyCertificate,
              o.VerifyDepth, o.Version);
}
// Moves every field off its default: VerifyCertificate defaults to 1, so it is set false.
// VerifyDepth takes n, so a seed of 0 would leave it at its default; the tests use 7 and 3.
void MutateTLSBase(TvrxSocketTLS_Options_Base& o, int n) {
  o.CertFile = "cert" + std::to_string(n);
  o.KeyFile = "key" + std::to_string(n);
  o.Password = "pw" + std::to_string(n);
  o.RootCertFile = "root" + std::to_string(n);
  o.VerifyCertificate = false;
  o.VerifyDepth = n;
  o.Version = tls1_3;
}
std::string DumpOpenSSL(const TvrxSocketOpenSSL_Options& o) {
  return Join(o.APIVersion, o.LibPathCustom, o.LibPath, o.UnixSymLinks);
}
// Only LibPathCustom depends on n; the enum fields get fixed non-default values.
void MutateOpenSSL(TvrxSocketOpenSSL_Options& o, int n) {
  o.APIVersion = oslAPI_3_0;
  o.LibPathCustom = "/lib" + std::to_string(n);
  o.LibPath = oslpCustomPath;
  o.UnixSymLinks = oslsSymLinksDontLoad;
}
std::string DumpSChannel(const TvrxSocketSChannel_Options& o) {
  return Join(o.CertStoreName, o.CertStorePath, o.CertHash, o.CipherList);
}
void MutateSChannel(TvrxSocketSChannel_Options& o, int n) {
  o.CertStoreName = scsnCA;
  o.CertStorePath = scspStoreLocalMachine;
  o.CertHash = "hash" + std::to_string(n);
  o.CipherList = "ciphers" + std::to_string(n);
}

// Each call builds new rows. Defaults read field by field in dump order: WatchDog "0|0|60|" means
// Attempts 0, Enabled false and Interval 60, and AuthToken "0|Bearer||" means AuthName starts as
// "Bearer".
std::vector<OptionCase> AllOptionCases() {
  return {
      Case<TvrxSocketKeepAlive>(
          "KeepAlive", [](auto& o) { return Join(o.Enabled, o.Interval, o.Time); },
          [](auto& o, int n) { o.Enabled = true; o.Interval = n; o.Time = n + 1; }, "0|0|0|"),
      Case<TvrxTCPKeepAlive>(
          "TCPKeepAlive", [](auto& o) { return Join(o.Enabled, o.Interval, o.Time); },
          [](auto& o, int n) { o.Enabled = true; o.Interval = n; o.Time = n + 1; }, "0|0|0|"),
      Case<TvrxSocketLogFile>(
          "LogFile", [](auto& o) { return Join(o.Enabled, o.FileName); },
          [](auto& o, int n) { o.Enabled = true; o.FileName = "f" + std::to_string(n); }, "0||"),
      Case<TvrxSocketThrottle>(
          "Throttle", [](auto& o) { return Join(o.BitsPerSec, o.Enabled); },
          [](auto& o, int n) { o.Enabled = true; o.BitsPerSec = n; }, "0|0|"),
      Case<TvrxSocketOpenSSL_Options>("OpenSSL", DumpOpenSSL, MutateOpenSSL, "0||0|0|"),
      Case<TvrxSocketSChannel_Options>("SChannel", DumpSChannel, MutateSChannel, "0|0|||"),
      Case<TvrxSocketTLS_Options_Base>("TLSBase", DumpTLSBase, MutateTLSBase, "||||1|0|0|"),
      Case<TvrxSSL_Verify_Certificate_Options>(
          "VerifyCertificate", [](auto& o) { return Join(o.FailIfNoCertificate, o.VerifyClientOnce); },
          [](auto& o, int) { o.FailIfNoCertificate = true; o.VerifyClientOnce = true; }, "0|0|"),
      Case<TvrxTCPTLS_Options>(
          "TLS",
          [](auto& o) {
            // The TLS dump joins the base, list, handler, OpenSSL and SChannel parts, so its
            // defaults are "||||1|0|0|" + "[]" + "0|" + "0||0|0|" + "0|0|||".
            return DumpTLSBase(o) + DumpList(o.ALPNProtocols) + Join(o.IOHandler) +
                   DumpOpenSSL(o.OpenSSL_Options) + DumpSChannel(o.SChannel_Options);
          },
          [](auto& o, int n) {
            MutateTLSBase(o, n);
            // With seed 7 this list dumps as "[h2,http/1.7,]".
            o.ALPNProtocols = {"h2", "http/1." + std::to_string(n)};
            o.IOHandler = iohSChannel;
            MutateOpenSSL(o.OpenSSL_Options, n);
            MutateSChannel(o.SChannel_Options, n);
          },
          "||||1|0|0|[]0|0||0|0|0|0|||"),
      Case<TvrxSocketProxy_Options>(
          "Proxy",
          [](auto& o) { return Join(o.Enabled, o.Host, o.Password, o.Port, o.ProxyType, o.Username); },
          [](auto& o, int n) {
            o.Enabled = true; o.Host = "h" + std::to_string(n); o.Password = "p" + std::to_string(n);
            o.Port = n; o.ProxyType = pxySocks5; o.Username = "u" + std::to_string(n);
          },
          "0|||0|0||"),
      Case<TvrxSocketWatchDog_Options>(
          "WatchDog", [](auto& o) { return Join(o.Attempts, o.Enabled, o.Interval); },
          [](auto& o, int n) { o.Attempts = n; o.Enabled = true; o.Interval = n + 1; }, "0|0|60|"),
      Case<TvrxTCPWatchDog_Options>(
          "TCPWatchDog", [](auto& o) { return Join(o.Attempts, o.Enabled, o.Interval); },
          [](auto& o, int n) { o.Attempts = n; o.Enabled = true; o.Interval = n + 1; }, "0|0|60|"),
      Case<TvrxTCPHeartBeat_Options>(
          "HeartBeat", [](auto& o) { return Join(o.Enabled, o.Interval); },
          [](auto& o, int n) { o.Enabled = true; o.Interval = n; }, "0|60|"),
      Case<TvrxWSAuthentication_Options>(
          "AuthOptions", [](auto& o) { return Join(o.Enabled); }, [](auto& o, int) { o.Enabled = true; }, "0|"),
      Case<TvrxWSAuthentication_Basic>(
          "AuthBasic", [](auto& o) { return Join(o.Enabled); }, [](auto& o, int) { o.Enabled = true; }, "0|"),
      Case<TvrxWSAuthentication_URL>(
          "AuthURL", [](auto& o) { return Join(o.Enabled); }, [](auto& o, int) { o.Enabled = true; }, "0|"),
      Case<TvrxWSAuthentication_Session>(
          "AuthSession", [](auto& o) { return Join(o.Enabled); }, [](auto& o, int) { o.Enabled = true; }, "0|"),
      Case<TvrxWSAuthentication_Token>(
          "AuthToken", [](auto& o) { return Join(o.Enabled, o.AuthName, o.AuthToken); },
          [](auto& o, int n) { o.Enabled = true; o.AuthName = "Token"; o.AuthToken = "t" + std::to_string(n); },
          "0|Bearer||"),
  };
}

// Each row's fresh object is compared with its own defaults string, and the row name labels any
// mismatch.
TEST(OptionObjects, StartWithTheirDefaults) {
  for (const OptionCase& c : AllOptionCases()) {
    EXPECT_EQ(c.dump(*c.make()), c.defaults) << c.name;
  }
}

TEST(OptionObjects, AssignCopiesEveryPropertyAndTheCopyIsIndependent) {
  for (const OptionCase& c : AllOptionCases()) {
    auto source = c.make();
    c.mutate(*source, 7);
    const std::string sourceText = c.dump(*source);
    // Stops a row whose mutate changed nothing, since the copy check below would then pass with
    // defaults alone.
    ASSERT_NE(sourceText, c.defaults) << c.name;

    auto copy = c.make();
    // The target starts at defaults, so a matching dump shows that Assign carried every property.
    copy->Assign(*source);
    EXPECT_EQ(c.dump(*copy), sourceText) << c.name;

    // Resetting the copy from a fresh default object and then re-reading the source shows that no
    // list or nested option object is shared between them.
    copy->Assign(*c.make());
    EXPECT_EQ(c.dump(*copy), c.defaults) << c.name;
    EXPECT_EQ(c.dump(*source), sourceText) << c.name << ": changing the copy changed the source";
  }
}

TEST(OptionObjects, AssignFromAnUnrelatedClassRaisesAndLeavesTheTargetUnchanged) {
  TvrxSocketWatchDog_Options foreign;
  for (const OptionCase& c : AllOptionCases()) {
    auto target = c.make();
    c.mutate(*target, 3);
    const std::string before = c.dump(*target);
    // foreign is itself a WatchDog object and would be accepted by the WatchDog row, so that row
    // gets a heart-beat object as its unrelated source instead.
    const TPersistent& source = c.name == std::string("WatchDog")
        ? static_cast<const TPersistent&>(TvrxSocketHeartBeat_Options())
        : static_cast<const TPersistent&>(foreign);
    try {
      target->Assign(source);
      ADD_FAILURE() << c.name << " accepted " << source.ClassName();
    } catch (const EConvertError& e) {
      // The expected message is built from both ClassName values, the source first and then the
      // target.
      EXPECT_EQ(e.Message(), std::string("Cannot assign a ") + source.ClassName() + " to a " +
                                 target->ClassName());
    }
    // A rejected Assign must leave the mutated values exactly as they were before the call.
    EXPECT_EQ(c.dump(*target), before) << c.name;
  }
}

// The two watchdog classes have the same properties and defaults, yet neither may be assigned from
// the other in either direction.
TEST(OptionObjects, SocketAndTCPWatchDogsAreSeparateLines) {
  TvrxSocketWatchDog_Options socketDog;
  TvrxTCPWatchDog_Options tcpDog;
  EXPECT_THROW(tcpDog.Assign(socketDog), EConvertError);
  EXPECT_THROW(socketDog.Assign(tcpDog), EConvertError);
}

// A user may switch a running client's watchdog or heart-beat while the client's
// threads read the settings (a disconnect deciding whether to reconnect, a timer its
// interval): one thread changes them, copies and assigns them while another reads
// them. ThreadSanitizer runs this test (label "threads") and reports any setting that
// is not safe to share.
TEST(OptionObjects, WatchDogAndHeartBeatSettingsMayChangeWhileAThreadReadsThem) {
  TvrxTCPWatchDog_Options watchDog;
  TvrxTCPHeartBeat_Options heartBeat;
  TvrxSocketWatchDog_Options socketWatchDog;
  std::atomic<bool> stop{false};
  int64_t seen = 0;
  std::thread reader([&] {
    while (!stop.load()) {
      // The reader takes each field directly, with no lock in the test, so any protection must
      // come from the option classes themselves.
      seen += watchDog.Enabled + watchDog.Interval + watchDog.Attempts;
      seen += heartBeat.Enabled + heartBeat.Interval;
      seen += socketWatchDog.Enabled + socketWatchDog.Interval + socketWatchDog.Attempts;
      // Copy-constructs while the writer may be in the middle of an Assign.
      const TvrxTCPWatchDog_Options copy = watchDog;
      seen += copy.Interval;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    watchDog.Enabled = i % 2 == 0;
    watchDog.Interval = i;
    watchDog.Attempts = i % 7;
    heartBeat.Enabled = i % 3 == 0;
    heartBeat.Interval = i;
    socketWatchDog.Interval = i;
    TvrxTCPWatchDog_Options other;
    other.Interval = i + 1;
    // other keeps its defaults apart from Interval, so this Assign sets Enabled back to false and
    // Interval to i + 1, overriding the writes just above.
    watchDog.Assign(other);
  }
  stop = true;
  reader.join();
  // The values the reader saw are not checked, only that their sum is not negative.
  EXPECT_GE(seen, 0);
  // On the last pass, i = 19999, so the final Assign leaves Interval at 20000 and Enabled false.
  EXPECT_EQ(watchDog.Interval, 20000);
  EXPECT_FALSE(watchDog.Enabled);
}

// Assigning a base TLS object must copy only the base properties; the derived ALPNProtocols and
// IOHandler keep what the target had.
TEST(TLSOptions, AssignFromTheBaseClassCopiesTheBaseAndKeepsTheRest) {
  TvrxSocketTLS_Options target;
  target.ALPNProtocols = {"h2"};
  target.IOHandler = iohSChannel;
  TvrxSocketTLS_Options_Base base;
  base.CertFile = "c.pem";
  base.Version = tls1_2;
  target.Assign(base);
  EXPECT_EQ(target.CertFile, "c.pem");
  EXPECT_EQ(target.Version, tls1_2);
  EXPECT_EQ(target.ALPNProtocols, TvrxStringList{"h2"});
  EXPECT_EQ(target.IOHandler, iohSChannel);
}

TEST(TLSOptions, SettersCopyIntoTheOwnedObjects) {
  TvrxSocketTLS_Options tls;
  TvrxStringList alpn{"h2", "http/1.1"};
  tls.SetALPNProtocols(alpn);
  // Growing the caller's list after the setter returns must not reach the stored list.
  alpn.push_back("later");
  EXPECT_EQ(tls.ALPNProtocols, (TvrxStringList{"h2", "http/1.1"}));

  TvrxTCPOpenSSL_Options ssl;
  ssl.LibPathCustom = "/opt/ssl";
  tls.SetOpenSSL_Options(ssl);
  // The same holds for the nested OpenSSL options: later edits to ssl do not reach tls.
  ssl.LibPathCustom = "/changed";
  EXPECT_EQ(tls.OpenSSL_Options.LibPathCustom, "/opt/ssl");
}

TEST(TLSOptions, VersionsMapToTheProtocolRangeTheContextAllows) {
  struct Row { TwsTLSVersions version; uint16_t min, max; };
  // Each named version from tls1_0 to tls1_2 sets Min and Max to one value, while tlsUndefined and
  // tls1_3 both give the range 0x0303 to 0x0304.
  const Row rows[] = {
      {tlsUndefined, 0x0303, 0x0304}, {tls1_0, 0x0301, 0x0301}, {tls1_1, 0x0302, 0x0302},
      {tls1_2, 0x0303, 0x0303},       {tls1_3, 0x0303, 0x0304},
  };
  for (const Row& r : rows) {
    TvrxTLSVersionRange range = vrxTLSVersionRange(r.version);
    EXPECT_EQ(range.Min, r.min) << r.version;
    EXPECT_EQ(range.Max, r.max) << r.version;
  }
}

}  // namespace
}  // namespace socket_options_test
}  // namespace vrx
