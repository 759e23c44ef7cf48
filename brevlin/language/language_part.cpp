#include "brevlin/language/language_part.h"

#include <utility>

namespace brevlin {

namespace {

LanguageServices ServicesOf(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                            const LanguageParts& parts, IMessageQueue& queue) {
  return LanguageServices{platform.windows, platform.settings, platform.files, platform.programs, strings,
                          parts.screen,     queue,             parts.status,   parts.levels,      parts.eventLog,
                          parts.clients,    parts.app,         parts.window,   parts.bMonitor,    parts.mainWindow};
}

}  // namespace

CBrevlinLanguage::CBrevlinLanguage(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                                   const LanguageParts& parts)
    : CBrevlinLanguage(std::make_unique<CQueueMessages>(parts.queue), platform, strings, parts) {}

CBrevlinLanguage::CBrevlinLanguage(std::unique_ptr<CQueueMessages> queue, hestara::platform::Platform& platform,
                                   const hestara::BrevlinStringTable& strings, const LanguageParts& parts)
    : ownQueue_(std::move(queue)), s_(ServicesOf(platform, strings, parts, *ownQueue_)) {}

CBrevlinLanguage::CBrevlinLanguage(const LanguageServices& services) : s_(services) {}

}  // namespace brevlin
