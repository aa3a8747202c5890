// The texts of the client's own result codes beside the runtime's.
#include "wexlo/rc_client/rc_client.h"

// The runtime's function, under its own name.
#undef rc_error_str

const char* rc_client_error_str(int ret)
{
	switch (ret)
	{
		case RC_API_FAILURE: return "API call failed";
		case RC_LOGIN_REQUIRED: return "Login required";
		case RC_NO_GAME_LOADED: return "No game loaded";
		case RC_INSUFFICIENT_BUFFER: return "Buffer not large enough";
		case RC_ABORTED: return "Request has been aborted";
		case RC_NO_RESPONSE: return "No response from server";
		default: return rc_error_str(ret);
	}
}
