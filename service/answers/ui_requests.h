// Every answer and notice to the apps at once, for the device sources that
// still include this one header; other sources include the header of the
// answer they use. It goes when those sources name theirs.
#pragma once
#include "service/answers/device_content_xml.h"
#include "service/answers/editor_answers.h"
#include "service/answers/editor_device_notice.h"
#include "service/answers/pipe_entries.h"
#include "service/answers/pipe_notices.h"
#include "service/answers/update_items.h"
#include "service/answers/update_list_xml.h"
