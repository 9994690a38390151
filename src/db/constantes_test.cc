// Our constants carry FreeTDS's values: checked against its headers at
// compile time. (dbopen is a macro there; our function of that name is not
// used here.)
#include <sqldb.h>
#include <sqlfront.h>
#include <syberror.h>
#undef dbopen

#include "db/dblib.h"

namespace qel::db {
namespace {

static_assert(kSucceed == SUCCEED && kFail == FAIL);
static_assert(kNoMoreResults == NO_MORE_RESULTS && kNoMoreRows == NO_MORE_ROWS &&
              kRegRow == REG_ROW);
static_assert(kSqlImage == SQLIMAGE && kSqlText == SQLTEXT && kSqlVarBinary == SQLVARBINARY &&
              kSqlVarChar == SQLVARCHAR && kSqlBinary == SQLBINARY && kSqlChar == SQLCHAR &&
              kSqlInt1 == SQLINT1 && kSqlInt2 == SQLINT2 && kSqlInt4 == SQLINT4 &&
              kSqlFlt8 == SQLFLT8 && kSqlInt8 == SQLINT8);
static_assert(kDbSetUser == DBSETUSER && kDbSetPwd == DBSETPWD && kDbSetApp == DBSETAPP);
static_assert(kDbVersion74 == DBVERSION_74 && kStringBind == STRINGBIND && kDbNoErr == DBNOERR);
static_assert(kDbTextLimit == DBTEXTLIMIT && kDbTextSize == DBTEXTSIZE);
static_assert(kIntExit == INT_EXIT && kIntContinue == INT_CONTINUE && kIntCancel == INT_CANCEL);
static_assert(kSybEfcon == SYBEFCON && kSybEconn == SYBECONN && kSybEsmsg == SYBESMSG &&
              kSybErpnd == SYBERPND && kSybEcofl == SYBECOFL && kSybErdcn == SYBERDCN);
static_assert(kExInfo == EXINFO && kExConversion == EXCONVERSION && kExProgram == EXPROGRAM &&
              kExComm == EXCOMM);

}  // namespace
}  // namespace qel::db
