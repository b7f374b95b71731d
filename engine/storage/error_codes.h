/*
 * Gives engine failures fixed 16-bit numbers for two ways of reporting. Storage code passes them
 * to RaiseEngineError, as FieldValueToKey does with 10026, while the shared-file interface returns
 * them negated, so that 0 and above stay free for success. Its catch-all -1 cannot be mistaken for
 * one of these, because the smallest nonzero code is 8705. The constants are inline and known at
 * compile time, so they can serve as case labels in whichever source file includes them.
 */
#pragma once
// Engine error codes by their constant names. Texts and placeholders stand in engine_error_table.cpp.

#include <cstdint>

namespace deziva {

// clang-format off
inline constexpr uint16_t DEZIVA_NONE = 0;
// The list ascends without repeats, and a new entry must keep it so: two constants with the same
// number compile silently and make two failures indistinguishable. The numbers cluster in blocks
// of 256: 8705 is 34 x 256 + 1, and 8961 below is 35 x 256 + 1.
inline constexpr uint16_t DEZIVA_BOF = 8705;
inline constexpr uint16_t DEZIVA_EOF = 8706;
inline constexpr uint16_t DEZIVA_KEYORRECDELETED = 8708;
inline constexpr uint16_t DEZIVA_NOCURRREC = 8709;
inline constexpr uint16_t DEZIVA_RECNOTFOUND = 8710;
inline constexpr uint16_t DEZIVA_ENDOFBLOB = 8711;
inline constexpr uint16_t DEZIVA_HEADERCORRUPT = 8961;
// StoredBcdToCurrency raises this when the stored bytes are too few for a TBcd or fail IsValidBcd.
inline constexpr uint16_t DEZIVA_FILECORRUPT = 8962;
inline constexpr uint16_t DEZIVA_MEMOCORRUPT = 8963;
inline constexpr uint16_t DEZIVA_INDEXCORRUPT = 8965;
inline constexpr uint16_t DEZIVA_READERR = 9217;
inline constexpr uint16_t DEZIVA_WRITEERR = 9218;
inline constexpr uint16_t DEZIVA_RECTOOBIG = 9477;
inline constexpr uint16_t DEZIVA_TABLEFULL = 9479;
inline constexpr uint16_t DEZIVA_DATABASEFULL = 9480;
inline constexpr uint16_t DEZIVA_INTERNALLIMIT = 9482;
inline constexpr uint16_t DEZIVA_INDEXLIMIT = 9487;
inline constexpr uint16_t DEZIVA_FLDLIMIT = 9492;
inline constexpr uint16_t DEZIVA_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t DEZIVA_BLOBLIMIT = 9498;
inline constexpr uint16_t DEZIVA_KEYVIOL = 9729;
// Besides a field's own limits, this and the next code report a BCD value outside the currency
// range: this one for a negative value, the next for a positive one.
inline constexpr uint16_t DEZIVA_MINVALERR = 9730;
inline constexpr uint16_t DEZIVA_MAXVALERR = 9731;
inline constexpr uint16_t DEZIVA_REQDERR = 9732;
// This block runs from 9985 to 10230, all 39 x 256 plus a remainder, so passing 10000 starts no
// new group.
inline constexpr uint16_t DEZIVA_OUTOFRANGE = 9985;
inline constexpr uint16_t DEZIVA_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t DEZIVA_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t DEZIVA_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t DEZIVA_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t DEZIVA_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t DEZIVA_INVALIDPASSWORD = 10015;
inline constexpr uint16_t DEZIVA_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t DEZIVA_INVALIDIDXDESC = 10023;
// FieldValueToKey raises this before writing anything when either buffer is too short. A BCD
// field, for example, needs 34 value bytes and 1 + 8 key bytes.
inline constexpr uint16_t DEZIVA_INVALIDKEY = 10026;
inline constexpr uint16_t DEZIVA_INDEXEXISTS = 10027;
inline constexpr uint16_t DEZIVA_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t DEZIVA_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t DEZIVA_TABLEOPEN = 10031;
inline constexpr uint16_t DEZIVA_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t DEZIVA_NOSUCHFILTER = 10050;
inline constexpr uint16_t DEZIVA_INVALIDFILTER = 10051;
// From here to 10230 the codes come in pairs: the odd number is the failed lock and the next even
// number the failed unlock, as with 10221 and 10222. LockRange and UnlockRange answer only true or
// false, so their result alone does not tell which pair applies.
inline constexpr uint16_t DEZIVA_LOCKREADLOCK = 10221;
inline constexpr uint16_t DEZIVA_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t DEZIVA_LOCKWRITELOCK = 10223;
inline constexpr uint16_t DEZIVA_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t DEZIVA_READLOCK = 10225;
inline constexpr uint16_t DEZIVA_READUNLOCK = 10226;
inline constexpr uint16_t DEZIVA_WRITELOCK = 10227;
inline constexpr uint16_t DEZIVA_WRITEUNLOCK = 10228;
inline constexpr uint16_t DEZIVA_TRANSLOCK = 10229;
inline constexpr uint16_t DEZIVA_TRANSUNLOCK = 10230;
inline constexpr uint16_t DEZIVA_LOCKED = 10241;
inline constexpr uint16_t DEZIVA_UNLOCKFAILED = 10242;
inline constexpr uint16_t DEZIVA_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t DEZIVA_RECLOCKFAILED = 10258;
inline constexpr uint16_t DEZIVA_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t DEZIVA_NOTABLOB = 10753;
// The endings of several of these names match POSIX errno names, but the numbers are not errno
// plus a base. EACCES is 13 on Linux, yet 11013 is 11008 + 5, so translate by name and not by
// arithmetic.
inline constexpr uint16_t DEZIVA_OSENOENT = 11010;
inline constexpr uint16_t DEZIVA_OSEMFILE = 11012;
inline constexpr uint16_t DEZIVA_OSEACCES = 11013;
inline constexpr uint16_t DEZIVA_OSEBADF = 11014;
inline constexpr uint16_t DEZIVA_OSENOMEM = 11016;
inline constexpr uint16_t DEZIVA_OSENODEV = 11023;
inline constexpr uint16_t DEZIVA_OSENOTSAM = 11025;
inline constexpr uint16_t DEZIVA_OSUNKNOWN = 11047;
inline constexpr uint16_t DEZIVA_REMOTECOMMLOST = 11276;
inline constexpr uint16_t DEZIVA_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t DEZIVA_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t DEZIVA_REMOTECONNECT = 11280;
inline constexpr uint16_t DEZIVA_REMOTENOLOGIN = 11281;
inline constexpr uint16_t DEZIVA_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t DEZIVA_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t DEZIVA_REMOTECALLBACK = 11284;
inline constexpr uint16_t DEZIVA_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t DEZIVA_REMOTEVERSION = 11286;
inline constexpr uint16_t DEZIVA_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t DEZIVA_REMOTENOTAUTH = 11288;
inline constexpr uint16_t DEZIVA_REMOTENOTADMIN = 11289;
// Three runs of three follow in the same order, INV, NO, DUP: users at 11290, databases at 11293
// and database users at 11296.
inline constexpr uint16_t DEZIVA_REMOTEINVUSER = 11290;
inline constexpr uint16_t DEZIVA_REMOTENOUSER = 11291;
inline constexpr uint16_t DEZIVA_REMOTEDUPUSER = 11292;
inline constexpr uint16_t DEZIVA_REMOTEINVDB = 11293;
inline constexpr uint16_t DEZIVA_REMOTENODB = 11294;
inline constexpr uint16_t DEZIVA_REMOTEDUPDB = 11295;
inline constexpr uint16_t DEZIVA_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t DEZIVA_REMOTENODBUSER = 11297;
inline constexpr uint16_t DEZIVA_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t DEZIVA_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t DEZIVA_IMPORTERROR = 11309;
inline constexpr uint16_t DEZIVA_EXPORTERROR = 11310;
inline constexpr uint16_t DEZIVA_LOADSTREAMERROR = 11312;
inline constexpr uint16_t DEZIVA_SAVESTREAMERROR = 11313;
inline constexpr uint16_t DEZIVA_TRIGGERERROR = 11314;
inline constexpr uint16_t DEZIVA_SQLPARSE = 11949;
inline constexpr uint16_t DEZIVA_SQLEXEC = 11950;
inline constexpr uint16_t DEZIVA_OLDVERSION = 12035;
inline constexpr uint16_t DEZIVA_BADSIGNATURE = 12036;
inline constexpr uint16_t DEZIVA_SEARCHCOLREQD = 12292;
inline constexpr uint16_t DEZIVA_TABLEEXISTS = 13060;
inline constexpr uint16_t DEZIVA_COMPRESS = 15001;
inline constexpr uint16_t DEZIVA_UNCOMPRESS = 15002;
// A string key built by FieldValueToKey can end in this code when its locale is not installed.
inline constexpr uint16_t DEZIVA_CANNOTLOADLDDRV = 15878;
// clang-format on

}  // namespace deziva
