#include "query/paging.h"

namespace qp {

PagingValues computePaging(long long total, int rowsPerPage, int hoff) {
    PagingValues v;
    v.N = total;
    v.P = rowsPerPage;
    if (v.P <= 0) {
        v.H = 0;
        v.lastIndex = v.N;
        return v;
    }
    v.H = hoff;
    v.pages = v.N / v.P;
    if (v.P * v.pages < v.N) v.pages += 1;
    // An empty result is one empty page, with no further page to go to.
    if (v.pages == 0) v.pages = 1;
    v.endRow = v.H + v.P > v.N ? v.N : v.H + v.P;
    v.curPage = v.H / v.P;
    v.prevOff = v.H - v.P < 0 ? 0 : v.H - v.P;
    v.lastOff = (v.pages - 1) * v.P;
    v.nextOff = v.H + v.P > v.N ? v.lastOff : v.H + v.P;
    v.firstFlag = v.H == 0 ? 1 : 0;
    v.lastFlag = v.H == v.lastOff ? 1 : 0;
    v.lastIndex = v.lastFlag ? v.N : v.nextOff - 1;
    return v;
}

}  // namespace qp
