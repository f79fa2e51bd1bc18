// The paging values of the HTML result page: which rows one page lists and
// what its paging bar shows and links to.
#pragma once

namespace qp {

// All values are 64-bit so that no offset or page size a request or an
// instance file can give overflows; for ordinary values they are exactly the
// page's integer formulas (division truncates toward zero).
struct PagingValues {
    long long N = 0;          // counted result rows
    long long P = 0;          // rows per page (MaxRowsPerHtmlPage); 0 or less: no paging
    long long H = 0;          // index of the first row listed (hoff when paging, else 0)
    long long pages = 0;      // N / P, plus 1 for a partly filled last page; 1 when N is 0
    long long endRow = 0;     // H + P, at most N
    long long curPage = 0;    // H / P
    long long prevOff = 0;    // H - P, at least 0
    long long lastOff = 0;    // (pages - 1) * P
    long long nextOff = 0;    // H + P, lastOff when beyond N
    int firstFlag = 0;        // 1 when H is 0
    int lastFlag = 0;         // 1 when H is lastOff
    long long lastIndex = 0;  // index of the last row listed
};

// The paging values for N counted rows, MaxRowsPerHtmlPage and hoff. Without
// paging (rowsPerPage 0 or less) only H (0) and lastIndex (N) are set, so all
// counted rows are listed; no bar is written then.
PagingValues computePaging(long long total, int rowsPerPage, int hoff);

}  // namespace qp
