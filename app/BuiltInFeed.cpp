/*
 * Joins FEED_HOST into the feed URL at compile time.
 */
#include "app/BuiltInFeed.h"

QString BuiltInFeedURL() {
  return QStringLiteral("http://" FEED_HOST "/Vantorel/appcast.xml");
}
