// SPDX-License-Identifier: GPL-2.0-or-later
// The backups folder: whose it is, storing a backup as that user without following a
// symbolic link, reading one back, and listing them.
#include "platform/blockdriver/Backups.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "machine/Machine.h"
#include "platform/blockdriver/Sha256.h"

namespace capx::blockdriver {
namespace {

// Blocks 0-63 at 512 bytes each: 64 * 512 = 32768. StoreInFolder reads this many bytes from old
// without a length to check, and ReadBackup refuses an .apm of another size.
const size_t kMapBytes = 32768;
// The last suffix tried: stem, stem-2 and so on to stem-99, which makes 99 names for one drive and
// second.
const int kMaxSuffix = 99;

// Takes plain decimal digits up to 2147483647. The first character is tested because strtoul would
// also accept leading blanks and a sign, and would wrap "-1" to a huge number. "1000" gives 1000;
// "", "+5" and "1000x" are refused, and *out then keeps its value.
bool ParseId(const char* text, unsigned long* out) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // strtoul reports an overflow through errno and does not clear it, so an older error would
    // look like one here.
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0x7FFFFFFFul) return false;
    *out = v;
    return true;
}

// The reason comes from errno, so call this before a clean-up call such as close can overwrite it.
std::string ErrorText(const std::string& what) { return what + ": " + strerror(errno); }

// The BSD name as it may stand in a file name: letters, digits, '.', '_' and '-' only.
std::string SafeStem(const std::string& name) {
    // Works on bytes: "disk 2/a" becomes "disk_2_a", and a UTF-8 letter of two bytes becomes two
    // underscores. Different names can therefore give the same stem; the suffixes in StoreInFolder
    // keep their backups apart.
    std::string out;
    // The cut at 64 bytes leaves room in the file name for the time, a suffix and the ending.
    for (char c : name.substr(0, 64)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        out += plain ? c : '_';
    }
    // A leading dot would hide the file, and an empty name would leave the stem without a drive:
    // ".x" becomes "drive.x", "" becomes "drive".
    if (out.empty() || out[0] == '.') out.insert(0, "drive");
    return out;
}

// write may take fewer bytes than asked, so this goes on from where it stopped until count is used
// up. With a count of 0 it succeeds without writing. On failure a part may already be in the file,
// and the callers remove it.
bool WriteWhole(int fd, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too; trying again could loop without end.
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Starts writing a file's dirty pages to the medium without waiting for them, so that the
// filesystem gives them their blocks now, within the transaction that is open. Only a hint:
// the fsync that follows is what makes them durable.
void StartWriteBack(int fd) { (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Opens folder (absolute), making what is missing (0700), every component without
// following a symbolic link. A descriptor of the folder, or -1 with *why.
int OpenFolders(const std::string& folder, std::string* why) {
    if (folder.empty() || folder[0] != '/') {
        *why = "the backups folder " + folder + " is not an absolute path";
        return -1;
    }
    // O_NOFOLLOW covers just the last component of a path, so the folder is walked one name at a
    // time, each opened relative to the descriptor of its parent. Renaming or swapping a folder
    // already passed cannot redirect the rest of the walk.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = ErrorText("/");
        return -1;
    }
    std::string walked;
    size_t at = 0;
    // Empty parts and "." are skipped: "/home//a/./b" is walked as home, a, b.
    while (at < folder.size()) {
        size_t slash = folder.find('/', at);
        if (slash == std::string::npos) slash = folder.size();
        std::string part = folder.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        walked += "/" + part;
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means that someone else made the folder since the openat above. The second
            // openat uses the same flags, so a symbolic link put there in the meantime is still
            // refused.
            if (mkdirat(fd, part.c_str(), 0700) != 0 && errno != EEXIST) {
                *why = ErrorText("cannot make " + walked);
                close(fd);
                return -1;
            }
            next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            struct stat st;
            // The error number alone does not tell a link from a plain file, as O_DIRECTORY and
            // O_NOFOLLOW together can give ENOTDIR for both. The entry itself is looked at to word
            // the message.
            if ((errno == ELOOP || errno == ENOTDIR) && fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                *why = walked + " is " + (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder") +
                       "; backups are kept only in real folders";
            else
                *why = ErrorText(walked);
            close(fd);
            return -1;
        }
        // The parent is needed until its child is open; after that the walk holds one descriptor,
        // which at the end is the caller's to close.
        close(fd);
        fd = next;
    }
    return fd;
}

// Creates stem.apm and stem.plist in the folder (a -2, -3 ... suffix when a name is taken),
// writes and flushes both and the folder. Runs as the backup's owner.
bool StoreInFolder(const std::string& folder, const std::string& stem, const UInt8* old, const std::string& plist,
                   std::string* path, std::string* why) {
    int dir = OpenFolders(folder, why);
    if (dir < 0) return false;
    bool stored = false;
    // An empty *why means "no error yet", so it has to be empty on entry. A taken name leaves it
    // empty and the loop tries the next suffix; another error fills it and ends the loop.
    for (int n = 1; n <= kMaxSuffix && !stored && why->empty(); n++) {
        std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        std::string apm = name + ".apm", record = name + ".plist";
        // O_EXCL makes the creation fail with EEXIST when the name exists in whatever form, even
        // as a dangling link. Testing for the name first would leave a gap between the test and
        // the creation.
        const int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(dir, apm.c_str(), kCreate, 0600);
        if (fd < 0) {
            if (errno != EEXIST) *why = ErrorText(folder + "/" + apm);
            continue;
        }
        int rf = openat(dir, record.c_str(), kCreate, 0600);
        // The .apm name was free but its .plist is taken. The new, still empty .apm is removed, so
        // that both files of a backup get the same suffix.
        if (rf < 0) {
            if (errno != EEXIST) *why = ErrorText(folder + "/" + record);
            close(fd);
            unlinkat(dir, apm.c_str(), 0);
            continue;
        }
        // Both files' bytes are written and sent on their way before the first flush: with a
        // journal, the one commit of the first fsync then carries both new files, their blocks
        // and the folder's two entries, and the fsyncs after it find that commit made; without
        // one, the second file's blocks are written while the first's flush waits. Each file
        // and the folder is still flushed on its own, whatever the filesystem.
        bool ok = WriteWhole(fd, old, kMapBytes);
        if (!ok) *why = ErrorText(folder + "/" + apm);
        if (ok && !WriteWhole(rf, plist.data(), plist.size())) {
            ok = false;
            *why = ErrorText(folder + "/" + record);
        }
        if (ok) {
            StartWriteBack(fd);
            StartWriteBack(rf);
        }
        // From here each step tests ok first, so *why keeps the reason of the first failure and is
        // not overwritten by a later one.
        if (ok && fsync(fd) != 0) ok = false, *why = ErrorText(folder + "/" + apm);
        if (ok && fsync(rf) != 0) ok = false, *why = ErrorText(folder + "/" + record);
        // close stands before the test of ok, so both descriptors are closed on failure as well. A
        // close can also report a late write error, which counts as a failed backup.
        if (close(fd) != 0 && ok) ok = false, *why = ErrorText(folder + "/" + apm);
        if (close(rf) != 0 && ok) ok = false, *why = ErrorText(folder + "/" + record);
        // Flushing a file does not make its name durable; the two new entries belong to the folder
        // and need its own fsync.
        if (ok && fsync(dir) != 0) ok = false, *why = ErrorText(folder);
        // A failed write or flush would not be cured by another name, so both halves are removed
        // and the loop ends.
        if (!ok) {
            unlinkat(dir, apm.c_str(), 0);
            unlinkat(dir, record.c_str(), 0);
            break;
        }
        *path = folder + "/" + apm;
        stored = true;
    }
    // No error and nothing stored means that all 99 names met EEXIST.
    if (!stored && why->empty()) *why = "every name for " + stem + " in " + folder + " is taken";
    close(dir);
    return stored;
}

// Writes plist in place of the record name in folder: a new file flushed, then renamed over
// the old one, so the record is whole at every moment. Runs as the backup's owner.
bool ReplaceRecordInFolder(const std::string& folder, const std::string& name, const std::string& plist,
                           std::string* why) {
    int dir = OpenFolders(folder, why);
    if (dir < 0) return false;
    std::string fresh = name + ".new";
    // An interrupted earlier run can leave a .new file behind, and O_EXCL below would then fail
    // each time. Its absence is the normal case, so the result is not looked at.
    unlinkat(dir, fresh.c_str(), 0);
    int fd = openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The contents are flushed before the rename. In the other order a crash could leave the
    // record's name on a file whose bytes never reached the medium.
    bool ok = fd >= 0 && WriteWhole(fd, plist.data(), plist.size()) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) ok = false;
    // A rename within one folder swaps the name in a single step: a reader finds the old record or
    // the new one. The folder's fsync makes the swap durable.
    if (ok && (renameat(dir, fresh.c_str(), dir, name.c_str()) != 0 || fsync(dir) != 0)) ok = false;
    if (!ok) {
        *why = ErrorText(folder + "/" + name);
        unlinkat(dir, fresh.c_str(), 0);
    }
    close(dir);
    return ok;
}

// Runs work as uid/gid: in this process when it is that user already, else in a child that
// becomes the user (its groups that one group) first. The child's answer comes on a pipe.
bool AsUser(uid_t uid, gid_t gid, const std::function<bool(std::string*, std::string*)>& work, std::string* answer,
            std::string* why) {
    // No fork is needed here, and work fills the caller's strings directly. In the child below,
    // what work stores in memory is lost at its end, so the result has to travel as text.
    if (uid == machine::KernelEffectiveUser() && gid == getegid()) return work(answer, why);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *why = ErrorText("pipe");
        return false;
    }
    // Pending stdio output is written before the fork, so the child does not start with a copy of
    // it.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        *why = ErrorText("fork");
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        std::string text, reason;
        // The order matters: setgroups and setgid need root's rights, which setuid gives up for
        // good. If a step fails, work is not run at all.
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            text = "E" + ErrorText("cannot become user " + std::to_string(uid));
        else
            text = work(&text, &reason) ? "O" + text : "E" + reason;
        // The first byte is the verdict, the rest its text: "O/home/u/x.apm" is success with that
        // answer, "E/home/u: No space left on device" a failure with that reason.
        WriteWhole(ends[1], text.data(), text.size());
        // _exit, not exit: the exit handlers and static destructors belong to the parent and must
        // not run a second time here.
        _exit(0);
    }
    // While the parent holds the writing end itself, the read below would never see the end of the
    // data.
    close(ends[1]);
    std::string text;
    char buffer[512];
    // Read to the end before waitpid: a child blocked on a full pipe could not finish, and each
    // would wait for the other.
    for (;;) {
        ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    // This reaps the child. Its exit status is not used, since the first byte of the text decides.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // A child that died before it answered leaves the text empty, which counts as a failure.
    if (text.empty() || (text[0] != 'O' && text[0] != 'E')) {
        *why = "the backup could not be made as user " + std::to_string(uid);
        return false;
    }
    (text[0] == 'O' ? *answer : *why) = text.substr(1);
    return text[0] == 'O';
}

// CFStringCreateWithCString gives null for bytes that are not valid UTF-8, and a null value must
// not go into the dictionary, so such a value is recorded as an empty string. The dictionary
// retains the string, hence the release.
void SetString(CFMutableDictionaryRef dict, CFStringRef key, const std::string& value) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) s = CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
    CFDictionarySetValue(dict, key, s);
    CFRelease(s);
}

// Builds the property list that ReadRecord reads back; the keys in the two must agree. *text is
// set on success alone.
bool RecordText(const BackupRecord& record, std::string* text) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (dict == nullptr) return false;
    SetString(dict, CFSTR("BSDName"), record.bsdName);
    SetString(dict, CFSTR("DevicePath"), record.devicePath);
    SetString(dict, CFSTR("ProductName"), record.productName);
    SInt64 size = record.sizeBytes;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &size);
    CFDictionarySetValue(dict, CFSTR("SizeBytes"), number);
    CFRelease(number);
    SetString(dict, CFSTR("Time"), record.time);
    SetString(dict, CFSTR("OldSHA256"), record.oldSha256);
    SetString(dict, CFSTR("NewSHA256"), record.newSha256);
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, dict);
    // The XML data does not depend on the dictionary, which can go before the result is tested;
    // both ways out then release everything.
    CFRelease(dict);
    if (xml == nullptr) return false;
    // The data has no terminating zero, so its length is passed along.
    text->assign(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), static_cast<size_t>(CFDataGetLength(xml)));
    CFRelease(xml);
    return true;
}

// False when the key is missing, is not a string, or needs more than 4095 bytes of UTF-8 (the
// buffer also holds the final zero). *out then keeps its value. The dictionary still owns v, so it
// is not released.
bool GetString(CFDictionaryRef dict, CFStringRef key, std::string* out) {
    CFTypeRef v = CFDictionaryGetValue(dict, key);
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return false;
    char buffer[4096];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8)) return false;
    *out = buffer;
    return true;
}

// Reads a whole small file, not through a symbolic link at its last component.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* bytes, std::string* why,
                   uid_t* owner = nullptr) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here; with it the
    // open returns and the file type test refuses the pipe.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = ErrorText(path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) {
        *why = path + (S_ISREG(st.st_mode) ? " is too large for a backup" : " is not a regular file");
        close(fd);
        return false;
    }
    // Taken from the open descriptor, so it is the owner of the very file whose bytes are read,
    // even if the path is given to another file meanwhile.
    if (owner != nullptr) *owner = st.st_uid;
    bytes->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = ErrorText(path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
        // A file can grow after its size was tested. The loop then stops with at most 8192 bytes
        // beyond limit and still returns true, so a caller that needs an exact size has to test
        // it, as ReadBackup does.
        if (bytes->size() > limit) break;
    }
    close(fd);
    return true;
}

// On false *record may be partly filled, because the fields are stored one after the other until
// one is missing. The callers must go by the result.
bool ReadRecord(const std::string& plistPath, BackupRecord* record, std::string* why, uid_t* owner = nullptr) {
    std::string text;
    if (!ReadSmallFile(plistPath, 64 * 1024, &text, why, owner)) return false;
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                  static_cast<CFIndex>(text.size()));
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                                             nullptr);
    CFRelease(data);
    // A well-formed property list can have an array or a string at its top, so the type is tested
    // before the cast. Such a list is released here, a null one must not be.
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        if (list != nullptr) CFRelease(list);
        *why = plistPath + " is not a backup record";
        return false;
    }
    CFDictionaryRef dict = static_cast<CFDictionaryRef>(list);
    // Borrowed from the dictionary and valid until list is released below.
    CFTypeRef size = CFDictionaryGetValue(dict, CFSTR("SizeBytes"));
    bool ok = GetString(dict, CFSTR("BSDName"), &record->bsdName) &&
              GetString(dict, CFSTR("DevicePath"), &record->devicePath) &&
              GetString(dict, CFSTR("Time"), &record->time) &&
              GetString(dict, CFSTR("OldSHA256"), &record->oldSha256) &&
              GetString(dict, CFSTR("NewSHA256"), &record->newSha256) && size != nullptr &&
              CFGetTypeID(size) == CFNumberGetTypeID() &&
              CFNumberGetValue(static_cast<CFNumberRef>(size), kCFNumberSInt64Type, &record->sizeBytes);
    // The product name is optional. It is cleared when absent, so that a reused record does not
    // keep the name of another drive.
    if (!GetString(dict, CFSTR("ProductName"), &record->productName)) record->productName.clear();
    CFRelease(list);
    if (!ok) *why = plistPath + " lacks one of BSDName, DevicePath, SizeBytes, Time, OldSHA256, NewSHA256";
    return ok;
}

// The length is tested first: for a shorter s the subtraction would wrap around.
bool EndsWith(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Time 0 gives 19700101T000000Z, or 1970-01-01T00:00:00Z with iso.
std::string UtcTime(time_t t, bool iso) {
    // The civil date of the day, counted by hand: the C library's gmtime loads the local time
    // zone at its first call, which a time in UTC never needs.
    long long seconds = static_cast<long long>(t);
    long long days = seconds / 86400, rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 leave a negative rest. For t = -1, days 0
    // and rest -1 become days -1 and rest 86399: 23:59:59 on the day before.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Days since 1970-01-01 to year, month, day (proleptic Gregorian, eras of 400 years from 0000-03-01).
    long long z = days + 719468;
    // An era has 146097 days. The shift by 146096 makes the division round down for negative z.
    // Day 0 gives z = 719468, era 4 and dayOfEra 135080.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369. The day
    // within that year is then 135080 - 134774 = 306.
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // With March first the leap day falls at the year's end, and each five months from March have
    // 153 days. Day 306 gives (1530 + 2) / 153 = 10, which is January, and day 306 - 306 + 1 = 1.
    long long monthIndex = (5 * dayOfYear + 2) / 153;  // March is 0
    int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February end a year that began in March, so they count to the next one: 369 + 4
    // * 400 + 1 = 1970.
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    int hour = static_cast<int>(rest / 3600), minute = static_cast<int>(rest / 60 % 60),
        second = static_cast<int>(rest % 60);
    char text[64];
    snprintf(text, sizeof text, iso ? "%lld-%02d-%02dT%02d:%02d:%02dZ" : "%lld%02d%02dT%02d%02d%02dZ", year, month, day,
             hour, minute, second);
    return text;
}

bool FindBackupOwner(BackupOwner* owner, std::string* why) {
    std::string home;
    unsigned long id = 0;
    // The two variables count for root alone; another user could set them to anything. A
    // PKEXEC_UID of 0 is a valid number, so SUDO_UID is not asked then, and the process works for
    // itself.
    if (machine::KernelEffectiveUser() == 0 &&
        (ParseId(getenv("PKEXEC_UID"), &id) || ParseId(getenv("SUDO_UID"), &id)) && id != 0) {
        // getpwuid returns storage that a later call may overwrite, so the group and the home
        // folder are copied out at once.
        struct passwd* pw = getpwuid(static_cast<uid_t>(id));
        if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') {
            *why = "user " + std::to_string(id) + ", who started the program, has no home folder";
            return false;
        }
        owner->uid = static_cast<uid_t>(id);
        owner->gid = pw->pw_gid;
        home = pw->pw_dir;
    } else {
        owner->uid = machine::KernelEffectiveUser();
        owner->gid = getegid();
        // A HOME that is unset or relative is passed over for the password database.
        const char* env = getenv("HOME");
        if (env != nullptr && env[0] == '/') {
            home = env;
        } else if (struct passwd* pw = getpwuid(owner->uid); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
    }
    // Looked at in both cases above, so it goes before the home folder for a process started
    // through pkexec or sudo as well.
    const char* state = getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/')
        base = state;
    else if (!home.empty() && home[0] == '/')
        base = home + "/.local/state";
    else {
        *why = "neither XDG_STATE_HOME nor a home folder says where the backups folder is";
        return false;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // UpdateBackupRecord compares this text with the start of a backup's path, so it has to come
    // out the same each time the environment is the same.
    owner->folder = base + "/capacity-extender/backups";
    return true;
}

bool StoreBackup(const BackupRecord& record, const UInt8* old, std::string* path, std::string* why) {
    BackupOwner owner;
    if (!FindBackupOwner(&owner, why)) return false;
    std::string plist;
    if (!RecordText(record, &plist)) {
        *why = "the backup record cannot be written as a property list";
        return false;
    }
    // BSD name "disk2" and time "2026-12-18T19:40:05Z" give the stem "disk2-20261218T194005Z".
    std::string stem = SafeStem(record.bsdName) + "-";
    // The record's time, in the file name's form.
    for (char c : record.time)
        if (c != '-' && c != ':') stem += c;
    // Folder, stem and property list are settled before the change of user; just the file work
    // runs as the owner. The captures by reference hold because AsUser returns after the work is
    // done.
    return AsUser(
        owner.uid, owner.gid,
        [&](std::string* answer, std::string* reason) {
            return StoreInFolder(owner.folder, stem, old, plist, answer, reason);
        },
        path, why);
}

bool UpdateBackupRecord(const std::string& apmPath, const BackupRecord& record, std::string* why) {
    BackupOwner owner;
    if (!FindBackupOwner(&owner, why)) return false;
    size_t slash = apmPath.rfind('/');
    // The part before the last slash must equal the owner's folder in full, so a subfolder or a
    // folder with a longer name is refused. What follows the slash is a bare file name, which
    // keeps the rewrite inside that folder.
    if (slash == std::string::npos || apmPath.compare(0, slash, owner.folder) != 0 || !EndsWith(apmPath, ".apm")) {
        *why = apmPath + " is not a backup of the backups folder " + owner.folder;
        return false;
    }
    std::string name = apmPath.substr(slash + 1);
    // The ending test above guarantees the four characters replaced here:
    // "disk2-20261218T194005Z.apm" becomes "disk2-20261218T194005Z.plist".
    name.replace(name.size() - 4, 4, ".plist");
    std::string plist;
    if (!RecordText(record, &plist)) {
        *why = "the backup record cannot be written as a property list";
        return false;
    }
    // Replacing a record yields no path, but AsUser needs somewhere to put an answer.
    std::string ignored;
    return AsUser(
        owner.uid, owner.gid,
        [&](std::string*, std::string* reason) { return ReplaceRecordInFolder(owner.folder, name, plist, reason); },
        &ignored, why);
}

// For callers with no use for the files' owners.
bool ReadBackup(const std::string& path, BackupRecord* record, std::vector<UInt8>* old, std::string* apmPath,
                std::string* why) {
    BackupOwners ignored;
    return ReadBackup(path, record, old, apmPath, why, &ignored);
}

bool ReadBackup(const std::string& path, BackupRecord* record, std::vector<UInt8>* old, std::string* apmPath,
                std::string* why, BackupOwners* owners) {
    std::string stem = path;
    // "x.apm" and "x.plist" both lead to the stem "x"; a path with neither ending is taken as the
    // stem itself. The last dot is that of the ending, so dots within the name stay.
    if (EndsWith(stem, ".apm") || EndsWith(stem, ".plist")) stem.erase(stem.rfind('.'));
    *apmPath = stem + ".apm";
    owners->recordPath = stem + ".plist";
    std::string bytes;
    if (!ReadSmallFile(*apmPath, kMapBytes, &bytes, why, &owners->apm)) return false;
    // ReadSmallFile refuses a file that is too large but lets a short one through; a cut-off map
    // must not pass as a backup.
    if (bytes.size() != kMapBytes) {
        *why = *apmPath + " holds " + std::to_string(bytes.size()) + " bytes, not the 32768 of a backup";
        return false;
    }
    if (!ReadRecord(owners->recordPath, record, why, &owners->record)) return false;
    // Filled last, so *old is untouched unless both files were read.
    old->assign(bytes.begin(), bytes.end());
    return true;
}

bool ListBackups(const std::string& folder, std::vector<ListedBackup>* backups, std::string* why) {
    backups->clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // A folder that does not exist yet counts as an empty list, not as an error.
        if (errno == ENOENT) return true;  // no backup made yet
        *why = ErrorText(folder);
        return false;
    }
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The .apm decides: a .plist without its .apm is not listed.
        if (!EndsWith(name, ".apm")) continue;
        ListedBackup b;
        b.path = folder + "/" + name;
        struct stat st;
        // When stat fails, written stays zero and the entry is still listed.
        if (stat(b.path.c_str(), &st) == 0) b.written = st.st_mtim;
        std::string ignored;
        // A bad record does not end the listing. Its fields may be partly filled, so they count
        // just when hasRecord is true.
        b.hasRecord = ReadRecord(b.path.substr(0, b.path.size() - 4) + ".plist", &b.record, &ignored);
        backups->push_back(b);
    }
    closedir(dir);
    // Newest first: by the recorded time, within one second by when the file was written.
    std::sort(backups->begin(), backups->end(), [](const ListedBackup& a, const ListedBackup& b) {
        // ISO times of equal length sort as text in the order of time. A missing record counts as
        // "", which puts it after the dated ones whatever its fields hold.
        const std::string& ta = a.hasRecord ? a.record.time : std::string();
        const std::string& tb = b.hasRecord ? b.record.time : std::string();
        if (ta != tb) return ta > tb;
        if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec > b.written.tv_sec;
        if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec > b.written.tv_nsec;
        // The path settles what is left, so entries with equal times keep the same order from one
        // listing to the next.
        return a.path > b.path;
    });
    return true;
}

}  // namespace capx::blockdriver
