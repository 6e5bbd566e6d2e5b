/* Compiles the public header as C: every declaration must be valid C99. */
#include <sarvo/sarvo.h>

static void onState(mc_conn* conn, mc_conn_state state, mc_conn_state previous)
{
    (void)conn;
    (void)state;
    (void)previous;
}

int sarvo_header_check(void)
{
    mc_conn_cb cb = {onState, 0, 0, 0, 0, 0};
    mc_result (*create)(mc_ctx**, const mc_ctx_attr*) = mc_ctx_create;
    return cb.conn_state != 0 && create != 0 && MC_FLUSH_NO_RESPONSES == 1;
}
