#pragma once

#include <QString>

// The feed URL built into the application: "http://" + FEED_HOST + "/Vantorel/appcast.xml".
QString BuiltInFeedURL();
