/*
 * Builds the error kinds as constants at program start and turns an error chain into a short code
 * by trying the kinds in table order. A kind wrapped in a longer message is still found, because
 * copies of a kind share one data node and Error::is compares node addresses.
 */
#include "errcodes.h"

namespace veko {
namespace kinds {
const Error badsig = Error::make("服务器回复的签名验不过");
const Error replay = Error::make("服务器回复不是这次请求的（nonce 对不上）");
const Error stale = Error::make("服务器回复的时间相差超过 7 天");
const Error norelease = Error::make("服务器上没有可安装的版本");
const Error badshape = Error::make("服务器回复的格式不对");
const Error hash = Error::make("下载的安装包校验码对不上");
const Error unsafezip = Error::make("安装包里有越界路径，拒绝解压");
const Error antivirus = Error::make("解压后有文件不见了，可能被杀毒软件拦了");
const Error driveroot = Error::make("不能装在盘符根目录");
const Error pathchars = Error::make("路径里不能有中文或 & ^ % ! 这些符号");
const Error notabs = Error::make("要选一个本机磁盘上的完整路径");
const Error protected_ = Error::make(
    "这个位置要管理员权限才能写，启动器以后自动更新会失败，请换一个（比如 C:\\VEKO）");
const Error notempty = Error::make("这个文件夹里已经有别的东西了，请换一个空文件夹");
const Error notlauncher = Error::make("这个文件夹里没有 VEKO 启动器，请选你原来装启动器的文件夹");
const Error launcherrunning = Error::make("启动器正在运行，请先关掉启动器再继续");
const Error diskspace = Error::make("磁盘空间不够");
const Error running = Error::make("还有程序开着，请先关掉再卸载");
const Error network = Error::make("连不上服务器");
const Error badconfig = Error::make("读不懂启动器的配置文件");
const Error filesystem = Error::make("读写文件失败（可能没有权限或文件被占用）");
const Error recycle = Error::make("送回收站失败");
const Error unsafedir = Error::make(
    "这个文件夹不能当启动器文件夹（盘符根目录、桌面、下载、文档这类），请把启动器放进一个单独的文件夹");
}  // namespace kinds

// Must stay below the kinds: constants in one source file are initialised from top to bottom, and
// wrapping recycle before it is built would leave it out of the chain.
const Error noRecycleBin = Error::wrap(kinds::recycle, "送回收站失败：所在的盘没有可用的回收站");
const Error tooLongForRecycleBin = Error::wrap(noRecycleBin, "送回收站失败：路径太长，回收站放不下");

const std::vector<std::pair<Error, std::string>>& errorCodes() {
  using namespace kinds;
  // Filled on the first call and then kept, so that call must come after the kinds are
  // initialised.
  static const std::vector<std::pair<Error, std::string>> table = {
      {badsig, "badsig"},       {replay, "replay"},
      {stale, "stale"},         {norelease, "norelease"},
      {badshape, "badshape"},   {hash, "hash"},
      {unsafezip, "unsafezip"}, {antivirus, "antivirus"},
      {driveroot, "driveroot"}, {pathchars, "pathchars"},
      {notabs, "notabs"},       {protected_, "protected"},
      {notempty, "notempty"},   {notlauncher, "notlauncher"},
      {launcherrunning, "launcherrunning"}, {diskspace, "diskspace"},
      {running, "running"},     {network, "network"},
      {badconfig, "badconfig"}, {filesystem, "filesystem"},
      {recycle, "recycle"},     {unsafedir, "unsafedir"},
  };
  return table;
}

// Row order decides, not depth: a chain holding both network and hash gives "hash", whose row is
// earlier. An empty error matches no row and also gives "unknown", so success has to be tested
// first.
std::string codeFor(const Error& err) {
  for (const auto& [kind, code] : errorCodes())
    if (err.is(kind)) return code;
  return "unknown";
}

}  // namespace veko
