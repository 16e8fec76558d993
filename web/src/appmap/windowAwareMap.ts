// The app map: which known application is in front, and which rewrites suit it. Everything runs
// on the device; the native side only reports the foreground window's raw facts. This module is
// loaded on first use (its own chunk), so the table never weighs on the page's start.
import type { RewritePresetId } from "../settings/rewritePresets";
import type { AppRule } from "../settings/windowAwareSettings";

export type AppCategory =
  | "email"
  | "chat"
  | "social"
  | "ai"
  | "code"
  | "docs"
  | "pm"
  | "spreadsheet"
  | "crm"
  | "meeting"
  | "design"
  | "browser"
  | "forum";

export interface AppEntry {
  key: string;
  category: AppCategory;
  processes: readonly string[];
  bundles: readonly string[];
  packages: readonly string[];
  titlePatterns: readonly RegExp[];
  suggest: readonly RewritePresetId[];
  fallback: boolean;
}

export interface WindowContext {
  rawProcess?: string | null;
  rawBundle?: string | null;
  rawPackage?: string | null;
  rawTitle?: string | null;
  iosKeyboardType?: string | null;
  androidInputTypeLabel?: string | null;
}

export type MatchedBy = "title" | "bundle" | "package" | "process" | "input_type" | "unknown";

export interface LookupResult {
  appKey: string;
  entry: AppEntry | null;
  suggest: readonly string[];
  caption: string | null;
  matchedBy: MatchedBy;
}

interface Spec {
  p?: string[];
  b?: string[];
  k?: string[];
  t?: RegExp[];
  s?: RewritePresetId[];
}

type Row = [key: string, name: string, spec?: Spec];

const CATEGORY_SUGGEST: Record<AppCategory, RewritePresetId[]> = {
  email: ["email", "reply"],
  chat: ["slack_dm"],
  social: ["tweet"],
  ai: ["llm_prompt"],
  code: ["commit_pr"],
  docs: ["professional", "polish"],
  pm: ["bullets", "reply"],
  spreadsheet: ["bullets"],
  crm: ["reply", "email"],
  meeting: ["bullets", "summarize"],
  design: ["image_prompt"],
  browser: ["polish"],
  forum: ["reply"],
};

const i = (source: string) => new RegExp(source, "i");

const ROWS: [AppCategory, Row[]][] = [
  [
    "email",
    [
      ["outlook", "Outlook", { p: ["outlook.exe"], b: ["com.microsoft.outlook"], k: ["com.microsoft.office.outlook"] }],
      ["apple_mail", "Mail", { b: ["com.apple.mail", "com.apple.mobilemail"] }],
      ["thunderbird", "Thunderbird", { p: ["thunderbird.exe"], b: ["org.mozilla.thunderbird"], k: ["net.thunderbird.android"] }],
      ["gmail_web", "Gmail", { t: [i("(Gmail|Inbox \\()"), i("mail\\.google\\.com")] }],
      ["gmail_app", "Gmail", { b: ["com.google.gmail"], k: ["com.google.android.gm"] }],
      ["protonmail", "Proton Mail", { t: [i("Proton Mail")], b: ["ch.protonmail.desktop", "ch.protonmail.protonmail"], k: ["ch.protonmail.android"] }],
      ["fastmail", "Fastmail", { t: [i("Fastmail")], b: ["com.fastmail.mac", "com.fastmail.fastmail"], k: ["com.fastmail.app"] }],
      ["hey", "HEY", { t: [/HEY/], b: ["com.hey.app.desktop", "com.basecamp.hey"], k: ["com.basecamp.hey"] }],
      ["spark", "Spark", { b: ["com.readdle.smartemail-mac", "com.readdle.smartemail"], k: ["com.readdle.spark"] }],
      ["superhuman", "Superhuman", { b: ["com.superhuman.electron", "com.superhuman.mail"], k: ["com.superhuman.mail"] }],
      ["yandex_mail", "Яндекс.Почта", { t: [i("Яндекс\\.Почта")], b: ["ru.yandex.mail"], k: ["ru.yandex.mail"] }],
      ["mail_ru", "Mail.ru", { t: [i("Почта Mail\\.ru")], b: ["ru.mail.mail"], k: ["ru.mail.mailapp"] }],
      ["web_de_gmx", "WEB.DE / GMX", { t: [i("(WEB\\.DE|GMX)")], k: ["de.web.mobile.android.mail", "de.gmx.mobile.android.mail"] }],
      ["walla_mail", "Walla! Mail", { t: [i("Walla.*Mail"), i("mail\\.walla\\.co\\.il")] }],
      ["naver_mail", "Naver Mail", { t: [i("네이버 메일")], b: ["com.nhncorp.nmail"], k: ["com.nhn.android.mail"] }],
      ["qq_mail", "QQ Mail", { t: [i("QQ邮箱")], b: ["com.tencent.qqmail"], k: ["com.tencent.androidqqmail"] }],
      ["outlook_web", "Outlook (web)", { t: [i("Outlook"), i("outlook\\.live\\.com"), i("outlook\\.office(365)?\\.com")] }],
    ],
  ],
  [
    "chat",
    [
      ["slack", "Slack", { p: ["slack.exe"], t: [i("Slack$")], b: ["com.tinyspeck.slackmacgap", "com.tinyspeck.chatlyio"], k: ["com.slack"] }],
      ["teams", "Microsoft Teams", { p: ["teams.exe", "ms-teams.exe"], b: ["com.microsoft.teams", "com.microsoft.teams2"], k: ["com.microsoft.teams"], s: ["slack_dm", "reply"] }],
      ["discord", "Discord", { p: ["discord.exe"], b: ["com.hnc.discord"], k: ["com.discord"] }],
      ["telegram", "Telegram", { p: ["telegram.exe"], b: ["ru.keepcoder.telegram", "org.telegram.desktop", "ph.telegra.telegraph"], k: ["org.telegram.messenger"] }],
      ["whatsapp", "WhatsApp", { p: ["whatsapp.exe"], b: ["net.whatsapp.whatsapp"], k: ["com.whatsapp"] }],
      ["signal", "Signal", { p: ["signal.exe"], b: ["org.whispersystems.signal-desktop", "org.whispersystems.signal"], k: ["org.thoughtcrime.securesms"] }],
      ["imessage", "Messages", { b: ["com.apple.mobilesms", "com.apple.messages"] }],
      ["skype", "Skype", { p: ["skype.exe"], b: ["com.skype.skype"], k: ["com.skype.raider"], s: ["slack_dm", "reply"] }],
      ["viber", "Viber", { p: ["viber.exe"], b: ["com.viber.osx", "com.viber"], k: ["com.viber.voip"] }],
      ["wechat", "WeChat", { p: ["wechat.exe"], b: ["com.tencent.xinwechat"], k: ["com.tencent.mm"] }],
      ["qq", "QQ", { b: ["com.tencent.qq", "com.tencent.mqq"], k: ["com.tencent.mobileqq"] }],
      ["line", "LINE", { b: ["jp.naver.line.mac", "jp.naver.line"], k: ["jp.naver.line.android"] }],
      ["kakaotalk", "KakaoTalk", { b: ["com.kakao.kakaotalkmac", "com.iwilab.kakaotalk"], k: ["com.kakao.talk"] }],
      ["dingtalk", "DingTalk", { b: ["com.alibaba.dingtalkmac", "com.laiwang.dingtalk"], k: ["com.alibaba.android.rimet"], s: ["slack_dm", "professional"] }],
      ["feishu_lark", "Lark / Feishu", { b: ["com.bytedance.lark", "com.electron.lark"], k: ["com.ss.android.lark"], s: ["slack_dm", "professional"] }],
      ["messenger_meta", "Messenger", { b: ["com.facebook.archon", "com.facebook.messenger"], k: ["com.facebook.orca"] }],
      ["instagram_dm", "Instagram DM", { t: [i("Instagram.*Direct")] }],
      ["google_chat", "Google Chat", { t: [i("Google Chat")], b: ["com.google.dynamite"], k: ["com.google.android.apps.dynamite"] }],
      ["zoom_chat", "Zoom Chat", { p: ["zoom.exe"], b: ["us.zoom.xos", "us.zoom.videomeetings"] }],
      ["element", "Element", { b: ["im.riot.app", "im.vector.app"], k: ["im.vector.app"] }],
      ["mattermost", "Mattermost", { p: ["mattermost.exe"], b: ["mattermost.desktop", "com.mattermost.rn"], k: ["com.mattermost.rn"] }],
      ["sharechat", "ShareChat", { k: ["in.mohalla.sharechat"] }],
      ["jio_chat", "JioChat", { k: ["com.jio.join"] }],
      ["naver_band", "Naver BAND", { b: ["com.nhncorp.m2app"], k: ["com.nhn.android.band"] }],
    ],
  ],
  [
    "social",
    [
      ["twitter_x", "X (Twitter)", { t: [i("X \\(.*Twitter\\)"), i("Twitter$"), i("^X$"), i("\\bx\\.com\\b")], b: ["com.atebits.tweetie2"], k: ["com.twitter.android"] }],
      ["linkedin", "LinkedIn", { t: [i("LinkedIn")], b: ["com.linkedin.linkedin"], k: ["com.linkedin.android"], s: ["professional"] }],
      ["reddit", "Reddit", { t: [i("reddit\\.com")], b: ["com.reddit.reddit"], k: ["com.reddit.frontpage"], s: ["reply"] }],
      ["threads", "Threads", { t: [i("Threads")], b: ["com.burbn.barcelona"], k: ["com.instagram.barcelona"] }],
      ["bluesky", "Bluesky", { t: [i("Bluesky"), i("bsky\\.app")], b: ["xyz.blueskyweb.app"], k: ["xyz.blueskyweb.app"] }],
      ["mastodon", "Mastodon", { t: [i("Mastodon")], b: ["org.joinmastodon.app"], k: ["org.joinmastodon.android"] }],
      ["facebook", "Facebook", { t: [i("Facebook")], b: ["com.facebook.facebook"], k: ["com.facebook.katana"], s: ["casual"] }],
      ["instagram", "Instagram", { b: ["com.burbn.instagram"], k: ["com.instagram.android"], s: ["casual"] }],
      ["tiktok", "TikTok", { b: ["com.zhiliaoapp.musically"], k: ["com.zhiliaoapp.musically"] }],
      ["weibo", "Weibo", { t: [i("微博")], b: ["com.sina.weibo"], k: ["com.sina.weibo"] }],
      ["xiaohongshu", "Xiaohongshu", { b: ["com.xingin.discover"], k: ["com.xingin.xhs"], s: ["casual"] }],
      ["zhihu", "Zhihu", { b: ["com.zhihu.ios"], k: ["com.zhihu.android"], s: ["professional", "summarize"] }],
      ["vk", "VK", { t: [i("ВКонтакте"), i("VK$")], b: ["com.vk.vkclient"], k: ["com.vkontakte.android"], s: ["casual"] }],
      ["ok_ru", "Odnoklassniki", { t: [i("Одноклассники")], b: ["ru.odnoklassniki.iphone"], k: ["ru.ok.android"], s: ["casual"] }],
      ["pikabu", "Pikabu", { b: ["ru.pikabu.ios"], k: ["ru.pikabu.android"], s: ["reply"] }],
      ["il_news_sites", "IL news site", { t: [i("(Walla|Ynet|Calcalist|TheMarker|Haaretz|Mako)")], s: ["reply"] }],
    ],
  ],
  [
    "ai",
    [
      ["chatgpt", "ChatGPT", { t: [i("ChatGPT")], b: ["com.openai.chat"], k: ["com.openai.chatgpt"] }],
      ["claude", "Claude", { t: [i("Claude")], b: ["com.anthropic.claudefordesktop", "com.anthropic.claude"], k: ["com.anthropic.claude"] }],
      ["gemini", "Gemini", { t: [i("Gemini")], b: ["com.google.gemini"], k: ["com.google.android.apps.bard"] }],
      ["perplexity", "Perplexity", { t: [i("Perplexity")], b: ["ai.perplexity.mac", "ai.perplexity.app"], k: ["ai.perplexity.app.android"] }],
      // anchored: "api.ts", "Copilot" and "Pipedrive" are not the Pi assistant
      ["pi_inflection", "Pi", { t: [i("\\b(?:Pi|Heypi)\\b")], b: ["ai.inflection.pi"], k: ["ai.inflection.pi"] }],
      ["copilot_ms", "Copilot", { t: [i("Microsoft Copilot"), i("^Copilot")], b: ["com.microsoft.copilot-mac", "com.microsoft.copilot"], k: ["com.microsoft.copilot"] }],
      ["anthropic_console", "Anthropic Console", { t: [i("Anthropic Console"), i("console\\.anthropic\\.com")] }],
      ["openai_playground", "OpenAI Playground", { t: [i("OpenAI Playground"), i("platform\\.openai\\.com/playground")] }],
      ["poe", "Poe", { t: [i("^Poe")], b: ["com.quora.poe"], k: ["com.poe.android"] }],
      ["huggingface_chat", "Hugging Face Chat", { t: [i("HuggingChat"), i("Hugging Face")] }],
      ["character_ai", "Character.AI", { t: [i("Character\\.AI")], b: ["ai.character.app"], k: ["ai.character.app"], s: ["casual"] }],
      ["midjourney_discord", "Midjourney", { t: [i("Midjourney")], s: ["image_prompt"] }],
      ["dalle_chatgpt", "DALL·E", { t: [i("(DALL-E|DALL·E|image generator)")], s: ["image_prompt"] }],
      ["ideogram", "Ideogram", { t: [i("Ideogram")], s: ["image_prompt"] }],
      ["leonardo", "Leonardo.AI", { t: [i("Leonardo\\.AI")], s: ["image_prompt"] }],
      ["replicate", "Replicate", { t: [i("Replicate")] }],
    ],
  ],
  [
    "code",
    [
      ["vscode", "VS Code", { p: ["code.exe", "code-insiders.exe"], b: ["com.microsoft.vscode", "com.microsoft.vscodeinsiders"] }],
      ["vscodium", "VSCodium", { p: ["vscodium.exe"], b: ["com.vscodium"] }],
      ["cursor", "Cursor", { p: ["cursor.exe"], b: ["com.todesktop.230313mzl4w4u92"], s: ["commit_pr", "llm_prompt"] }],
      ["windsurf", "Windsurf", { p: ["windsurf.exe"], b: ["com.exafunction.windsurf"], s: ["commit_pr", "llm_prompt"] }],
      ["zed", "Zed", { p: ["zed.exe"], b: ["dev.zed.zed"] }],
      ["sublime", "Sublime Text", { p: ["sublime_text.exe"], b: ["com.sublimetext.4", "com.sublimetext.3"] }],
      ["atom", "Atom", { p: ["atom.exe"], b: ["com.github.atom"] }],
      ["intellij", "IntelliJ IDEA", { p: ["idea64.exe", "idea.exe"], b: ["com.jetbrains.intellij", "com.jetbrains.intellij.ce"] }],
      ["pycharm", "PyCharm", { p: ["pycharm64.exe"], b: ["com.jetbrains.pycharm", "com.jetbrains.pycharm.ce"] }],
      ["webstorm", "WebStorm", { p: ["webstorm64.exe"], b: ["com.jetbrains.webstorm"] }],
      ["goland", "GoLand", { p: ["goland64.exe"], b: ["com.jetbrains.goland"] }],
      ["rustrover", "RustRover", { p: ["rustrover64.exe"], b: ["com.jetbrains.rustrover"] }],
      ["rider", "Rider", { p: ["rider64.exe"], b: ["com.jetbrains.rider"] }],
      ["android_studio", "Android Studio", { p: ["studio64.exe"], b: ["com.google.android.studio"] }],
      ["xcode", "Xcode", { b: ["com.apple.dt.xcode"] }],
      ["visual_studio", "Visual Studio", { p: ["devenv.exe"] }],
      ["eclipse", "Eclipse", { p: ["eclipse.exe"], b: ["org.eclipse.platform.ide"] }],
      ["neovim", "Neovim", { p: ["nvim.exe", "nvim"], b: ["com.qvacua.vimr"] }],
      ["emacs", "Emacs", { p: ["emacs.exe"], b: ["org.gnu.emacs"] }],
      ["github_desktop", "GitHub Desktop", { p: ["githubdesktop.exe"], b: ["com.github.githubclient"] }],
      ["gitkraken", "GitKraken", { p: ["gitkraken.exe"], b: ["com.axosoft.gitkraken"] }],
      ["sourcetree", "Sourcetree", { p: ["sourcetree.exe"], b: ["com.torusknot.sourcetreenotmas"] }],
      ["fork_git", "Fork", { p: ["fork.exe"], b: ["com.danpristupov.fork"] }],
      ["tower_git", "Tower", { p: ["tower.exe"], b: ["com.fournova.tower3"] }],
      ["terminal", "Terminal", { p: ["cmd.exe", "pwsh.exe", "powershell.exe", "alacritty.exe", "wezterm.exe"], b: ["com.apple.terminal", "com.googlecode.iterm2"], s: ["polish"] }],
      ["windows_terminal", "Windows Terminal", { p: ["windowsterminal.exe"], s: ["polish"] }],
      ["postman", "Postman", { p: ["postman.exe"], b: ["com.postmanlabs.mac"] }],
      ["insomnia", "Insomnia", { p: ["insomnia.exe"], b: ["com.insomnia.app"] }],
    ],
  ],
  [
    "docs",
    [
      ["notion", "Notion", { p: ["notion.exe"], t: [i("Notion$")], b: ["notion.id"], k: ["notion.id"], s: ["bullets", "summarize", "polish"] }],
      ["obsidian", "Obsidian", { p: ["obsidian.exe"], b: ["md.obsidian"], k: ["md.obsidian"], s: ["bullets", "polish"] }],
      ["bear", "Bear", { b: ["net.shinyfrog.bear"], s: ["polish", "bullets"] }],
      ["craft", "Craft", { b: ["com.lukilabs.lukiapp"], s: ["bullets", "polish"] }],
      ["roam", "Roam Research", { t: [i("Roam Research")], s: ["bullets", "polish"] }],
      ["logseq", "Logseq", { p: ["logseq.exe"], b: ["com.electron.logseq"], k: ["com.logseq.app"], s: ["bullets", "polish"] }],
      ["word", "Word", { p: ["winword.exe"], b: ["com.microsoft.word"], k: ["com.microsoft.office.word"] }],
      ["google_docs", "Google Docs", { t: [i("Google Docs"), i("docs\\.google\\.com/document")], k: ["com.google.android.apps.docs.editors.docs"] }],
      ["pages", "Pages", { b: ["com.apple.iwork.pages"] }],
      ["libreoffice_writer", "LibreOffice Writer", { p: ["swriter.exe", "soffice.exe"], b: ["org.libreoffice.script"] }],
      ["apple_notes", "Notes", { b: ["com.apple.notes", "com.apple.mobilenotes"], s: ["bullets", "polish"] }],
      ["onenote", "OneNote", { p: ["onenote.exe"], b: ["com.microsoft.onenote.mac"], k: ["com.microsoft.office.onenote"], s: ["bullets", "polish"] }],
      ["evernote", "Evernote", { p: ["evernote.exe"], b: ["com.evernote.evernote"], k: ["com.evernote"], s: ["bullets", "polish"] }],
      ["simplenote", "Simplenote", { p: ["simplenote.exe"], b: ["com.automattic.simplenote"], k: ["com.automattic.simplenote"], s: ["polish"] }],
      ["day_one", "Day One", { b: ["com.bloombuilt.dayone-mac"], k: ["com.dayoneapp.dayone"], s: ["casual"] }],
      ["ghost_admin", "Ghost", { t: [i("Ghost — ")] }],
      ["substack", "Substack", { t: [i("Substack")], b: ["com.substack.app"], k: ["com.substack.app"] }],
      ["medium", "Medium", { t: [i("^Medium$"), i("medium\\.com")], b: ["com.medium.reader"], k: ["com.medium.reader"] }],
      ["beehiiv", "beehiiv", { t: [i("beehiiv")] }],
      ["convertkit", "Kit", { t: [i("(Kit|ConvertKit)")] }],
      ["naver_blog", "Naver Blog", { t: [i("네이버 블로그")], k: ["com.nhn.android.blog"], s: ["polish"] }],
      ["note_jp", "note", { t: [i("^note$")], s: ["polish"] }],
    ],
  ],
  [
    "pm",
    [
      ["jira", "Jira", { t: [i("Jira")], b: ["com.atlassian.jira.app"], k: ["com.atlassian.android.jira.core"] }],
      ["linear", "Linear", { p: ["linear.exe"], b: ["com.linear"] }],
      ["github_issue", "GitHub issue", { t: [i("github\\.com/.*/issues/")], s: ["reply", "bullets"] }],
      ["github_pr", "GitHub PR", { t: [i("github\\.com/.*/pull/")], s: ["commit_pr", "reply"] }],
      ["gitlab", "GitLab", { t: [i("GitLab")], s: ["commit_pr", "reply"] }],
      ["bitbucket", "Bitbucket", { t: [i("Bitbucket")], s: ["commit_pr", "reply"] }],
      ["asana", "Asana", { t: [i("Asana")], b: ["com.electron.asana"], k: ["com.asana.app"] }],
      ["trello", "Trello", { t: [i("Trello")], b: ["com.atlassian.trello"], k: ["com.trello"] }],
      ["clickup", "ClickUp", { t: [i("ClickUp")], b: ["com.clickup.desktop-app"], k: ["co.mangotechnologies.clickup"] }],
      ["monday", "monday.com", { t: [i("monday\\.com")], k: ["com.monday.monday"] }],
      ["basecamp", "Basecamp", { t: [i("Basecamp")], b: ["com.basecamp.bc3-mac"], k: ["com.basecamp.bc3"] }],
      ["height", "Height", { p: ["height.exe"], b: ["app.height"] }],
      ["shortcut", "Shortcut", { t: [i("Shortcut")] }],
      ["pivotaltracker", "Pivotal Tracker", { t: [i("Pivotal Tracker")] }],
      ["confluence", "Confluence", { t: [i("Confluence")], k: ["com.atlassian.android.confluence.core"], s: ["professional", "polish"] }],
      ["coda", "Coda", { t: [i("Coda")], s: ["professional", "bullets"] }],
      ["airtable", "Airtable", { t: [i("Airtable")], b: ["com.formagrid.airtable"], k: ["com.formagrid.airtable"], s: ["bullets"] }],
    ],
  ],
  [
    "spreadsheet",
    [
      ["excel", "Excel", { p: ["excel.exe"], b: ["com.microsoft.excel"], k: ["com.microsoft.office.excel"] }],
      ["google_sheets", "Google Sheets", { t: [i("Google Sheets"), i("docs\\.google\\.com/spreadsheets")], k: ["com.google.android.apps.docs.editors.sheets"] }],
      ["numbers", "Numbers", { b: ["com.apple.iwork.numbers"] }],
      ["smartsheet", "Smartsheet", { t: [i("Smartsheet")] }],
    ],
  ],
  [
    "crm",
    [
      ["salesforce", "Salesforce", { t: [i("Salesforce"), i("lightning\\.force\\.com")], b: ["com.salesforce.chatter"], k: ["com.salesforce.chatter"], s: ["professional", "email", "reply"] }],
      ["hubspot", "HubSpot", { t: [i("HubSpot")], b: ["com.hubspot.app"], k: ["com.hubspot.android"], s: ["professional", "email", "reply"] }],
      ["pipedrive", "Pipedrive", { t: [i("Pipedrive")], k: ["com.pipedrive"], s: ["professional", "reply"] }],
      ["intercom", "Intercom", { t: [i("Intercom")], k: ["io.intercom.android"] }],
      ["zendesk", "Zendesk", { t: [i("Zendesk")], k: ["com.zendesk.android"] }],
      ["front", "Front", { t: [i("^Front$")], b: ["com.frontapp.front"] }],
      ["help_scout", "Help Scout", { t: [i("Help Scout")] }],
      ["freshdesk", "Freshdesk", { t: [i("Freshdesk")] }],
      ["crisp", "Crisp", { t: [i("Crisp$")], s: ["reply"] }],
      ["drift", "Drift", { t: [i("Drift$")], s: ["reply"] }],
    ],
  ],
  [
    "meeting",
    [
      ["zoom_meeting", "Zoom", { p: ["zoom.exe"], t: [i("Zoom Meeting")], b: ["us.zoom.xos", "us.zoom.videomeetings"], k: ["us.zoom.videomeetings"], s: ["bullets"] }],
      ["google_meet", "Google Meet", { t: [i("Google Meet"), i("meet\\.google\\.com")], k: ["com.google.android.apps.tachyon"], s: ["bullets"] }],
      ["webex", "Webex", { p: ["webex.exe"], b: ["com.cisco.webexmeetingsapp"], k: ["com.cisco.webex.meetings"], s: ["bullets", "reply"] }],
      ["around", "Around", { b: ["co.teamport.around"], s: ["slack_dm"] }],
      ["otter_ai", "Otter.ai", { t: [i("Otter\\.ai")], k: ["com.aisense.otter"] }],
      ["granola", "Granola", { b: ["com.granola.app"] }],
      ["fathom", "Fathom", { t: [i("^Fathom")] }],
    ],
  ],
  [
    "design",
    [
      ["figma", "Figma", { p: ["figma.exe"], t: [i("Figma$")], b: ["com.figma.desktop"], k: ["com.figma.mirror"], s: ["image_prompt", "polish"] }],
      ["sketch", "Sketch", { b: ["com.bohemiancoding.sketch3"], s: ["polish"] }],
      ["photoshop", "Photoshop", { p: ["photoshop.exe"], b: ["com.adobe.photoshop"] }],
      ["illustrator", "Illustrator", { p: ["illustrator.exe"], b: ["com.adobe.illustrator"] }],
      ["canva", "Canva", { t: [i("Canva")], b: ["com.canva.canvaeditor"], k: ["com.canva.editor"], s: ["image_prompt", "tweet"] }],
      ["procreate", "Procreate", { b: ["com.savage.procreate"] }],
    ],
  ],
  [
    "browser",
    [
      ["chrome", "Chrome", { p: ["chrome.exe"], b: ["com.google.chrome"], k: ["com.android.chrome"] }],
      ["firefox", "Firefox", { p: ["firefox.exe"], b: ["org.mozilla.firefox"], k: ["org.mozilla.firefox"] }],
      ["safari", "Safari", { b: ["com.apple.safari", "com.apple.mobilesafari"] }],
      ["edge", "Edge", { p: ["msedge.exe"], b: ["com.microsoft.edgemac"], k: ["com.microsoft.emmx"] }],
      ["brave", "Brave", { p: ["brave.exe"], b: ["com.brave.browser"], k: ["com.brave.browser"] }],
      ["arc", "Arc", { p: ["arc.exe"], b: ["company.thebrowser.browser"] }],
      ["vivaldi", "Vivaldi", { p: ["vivaldi.exe"], b: ["com.vivaldi.vivaldi"], k: ["com.vivaldi.browser"] }],
      ["yandex_browser", "Yandex Browser", { p: ["browser.exe"], b: ["ru.yandex.desktop.yandex-browser"], k: ["com.yandex.browser"] }],
    ],
  ],
  [
    "forum",
    [
      ["stackoverflow", "Stack Overflow", { t: [i("Stack Overflow"), i("stackoverflow\\.com")], s: ["reply", "polish"] }],
      ["hackernews", "Hacker News", { t: [i("Hacker News"), i("news\\.ycombinator\\.com")] }],
      ["quora", "Quora", { t: [i("Quora")], b: ["com.quora.app.mobile"], k: ["com.quora.android"], s: ["professional", "polish"] }],
      ["dev_to", "DEV Community", { t: [i("DEV Community"), i("\\bdev\\.to\\b")], s: ["polish", "professional"] }],
      ["habr", "Habr", { t: [i("Хабр"), i("Habr")], k: ["ru.habrahabr"], s: ["professional"] }],
      ["github_discussions", "GitHub Discussions", { t: [i("github\\.com/.*/discussions")] }],
    ],
  ],
];

const DISPLAY_NAMES = new Map<string, string>();

export const APP_ENTRIES: readonly AppEntry[] = ROWS.flatMap(([category, rows]) =>
  rows.map(([key, name, spec = {}]) => {
    DISPLAY_NAMES.set(key, name);
    return {
      key,
      category,
      processes: spec.p ?? [],
      bundles: spec.b ?? [],
      packages: spec.k ?? [],
      titlePatterns: spec.t ?? [],
      suggest: spec.s ?? CATEGORY_SUGGEST[category],
      fallback: category === "browser",
    };
  }),
);

const SUPPRESSING_INPUT_TYPES = new Set([
  "password",
  "securePassword",
  "phonePad",
  "numberPad",
  "decimalPad",
  "numbersAndPunctuation",
  "namePhonePad",
  "URL",
  "urlAddress",
  "number",
  "phone",
  "datetime",
]);
const INPUT_TYPE_SUGGEST: Record<string, string> = { emailAddress: "email", email: "email", twitter: "tweet" };

const COMM_LENGTH = 15;

interface Index {
  byProcess: Map<string, AppEntry>;
  byCutProcess: Map<string, AppEntry>;
  byBundle: Map<string, AppEntry>;
  byPackage: Map<string, AppEntry>;
  byKey: Map<string, AppEntry>;
  titles: [RegExp, AppEntry][];
}

let index: Index | null = null;

/** Process names of Windows as the table lists them; on Linux an executable has no ".exe". */
function processNames(name: string): string[] {
  const lower = name.toLowerCase();
  return lower.endsWith(".exe") ? [lower, lower.slice(0, -4)] : [lower];
}

/**
 * Executables of the Linux builds (Debian packages, Flatpaks, the vendors' own packages) whose
 * names differ from the Windows ones without ".exe": the file a window's process runs, as
 * /proc/PID/exe names it (so the real binary behind a launcher script or an alternatives link).
 * Where that link cannot be read the native side reports the process's own name, which the
 * kernel cuts to 15 bytes ("telegram-deskto").
 */
export const LINUX_PROCESS_NAMES: Readonly<Record<string, readonly string[]>> = {
  thunderbird: ["thunderbird-bin"],
  teams: ["teams-for-linux"],
  discord: ["discordptb", "discordcanary"],
  telegram: ["telegram-desktop"],
  whatsapp: ["whatsapp-for-linux", "wasistlos"],
  signal: ["signal-desktop"],
  skype: ["skypeforlinux"],
  qq: ["qq"],
  feishu_lark: ["feishu"],
  element: ["element-desktop"],
  mattermost: ["mattermost-desktop"],
  vscodium: ["codium"],
  zed: ["zed-editor"],
  pycharm: ["pycharm"],
  webstorm: ["webstorm"],
  goland: ["goland"],
  rustrover: ["rustrover"],
  rider: ["rider"],
  android_studio: ["studio"],
  neovim: ["nvim-qt", "neovide"],
  emacs: ["emacs-gtk", "emacs-lucid", "emacs-pgtk"],
  github_desktop: ["github-desktop"],
  terminal: [
    "gnome-terminal-server",
    "kgx",
    "ptyxis",
    "konsole",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "tilix",
    "kitty",
    "wezterm-gui",
    "foot",
    "ghostty",
    "xterm",
    "urxvt",
    "urxvtd",
    "terminology",
    "sakura",
    "tilda",
    "deepin-terminal",
  ],
  libreoffice_writer: ["soffice.bin"],
  webex: ["ciscocollabhost"],
  figma: ["figma-linux"],
  chrome: ["chromium", "chromium-browser"],
  firefox: ["firefox-esr", "firefox-bin"],
  vivaldi: ["vivaldi-bin"],
  yandex_browser: ["yandex_browser"],
};

function buildIndex(): Index {
  const built: Index = { byProcess: new Map(), byCutProcess: new Map(), byBundle: new Map(), byPackage: new Map(), byKey: new Map(), titles: [] };
  // a later entry owns a name it shares with an earlier one (zoom.exe)
  for (const entry of APP_ENTRIES) {
    built.byKey.set(entry.key, entry);
    for (const p of entry.processes) for (const name of processNames(p)) built.byProcess.set(name, entry);
    for (const name of LINUX_PROCESS_NAMES[entry.key] ?? []) built.byProcess.set(name, entry);
    for (const b of entry.bundles) built.byBundle.set(b.toLowerCase(), entry);
    for (const k of entry.packages) built.byPackage.set(k.toLowerCase(), entry);
    for (const pattern of entry.titlePatterns) built.titles.push([pattern, entry]);
  }
  for (const [name, entry] of built.byProcess)
    if (name.length > COMM_LENGTH) built.byCutProcess.set(name.slice(0, COMM_LENGTH), entry);
  return built;
}

function theIndex(): Index {
  index ??= buildIndex();
  return index;
}

export function getCaptionLabel(key: string): string | null {
  return DISPLAY_NAMES.get(key) ?? null;
}

const caption = (name: string | null) => (name === null ? null : `Because you're in ${name}`);

const UNKNOWN: LookupResult = Object.freeze({ appKey: "unknown", entry: null, suggest: [], caption: null, matchedBy: "unknown" });

export function unknownResult(): LookupResult {
  return { ...UNKNOWN, suggest: [] };
}

function fromEntry(entry: AppEntry, matchedBy: MatchedBy): LookupResult {
  return { appKey: entry.key, entry, suggest: [...entry.suggest], caption: caption(getCaptionLabel(entry.key)), matchedBy };
}

function processEntry(idx: Index, name: string): AppEntry | undefined {
  return idx.byProcess.get(name) ?? (name.length === COMM_LENGTH ? idx.byCutProcess.get(name) : undefined);
}

const present = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

export function lookupApp(context: WindowContext | null | undefined): LookupResult {
  const ctx = context ?? {};
  for (const type of [ctx.iosKeyboardType, ctx.androidInputTypeLabel]) {
    if (!present(type)) continue;
    if (SUPPRESSING_INPUT_TYPES.has(type)) return { appKey: "suppressed", entry: null, suggest: [], caption: null, matchedBy: "input_type" };
    const preset = INPUT_TYPE_SUGGEST[type];
    if (preset) return { appKey: `input_type:${type}`, entry: null, suggest: [preset], caption: null, matchedBy: "input_type" };
  }
  const idx = theIndex();
  if (present(ctx.rawTitle)) {
    const title = ctx.rawTitle;
    for (const [pattern, entry] of idx.titles) if (pattern.test(title)) return fromEntry(entry, "title");
  }
  const bundle = present(ctx.rawBundle) ? idx.byBundle.get(ctx.rawBundle.toLowerCase()) : undefined;
  const pkg = present(ctx.rawPackage) ? idx.byPackage.get(ctx.rawPackage.toLowerCase()) : undefined;
  const proc = present(ctx.rawProcess) ? processEntry(idx, ctx.rawProcess.toLowerCase()) : undefined;
  if (bundle && !bundle.fallback) return fromEntry(bundle, "bundle");
  if (pkg && !pkg.fallback) return fromEntry(pkg, "package");
  if (proc && !proc.fallback) return fromEntry(proc, "process");
  if (bundle) return fromEntry(bundle, "bundle");
  if (pkg) return fromEntry(pkg, "package");
  if (proc) return fromEntry(proc, "process");
  return unknownResult();
}

function compiled(pattern: string): RegExp | null {
  try {
    return new RegExp(pattern, "i");
  } catch {
    return null;
  }
}

export function lookupWithUserRules(context: WindowContext | null | undefined, rules: readonly AppRule[] | null | undefined): LookupResult {
  const ctx = context ?? {};
  const haystack = [ctx.rawProcess, ctx.rawBundle, ctx.rawPackage, ctx.rawTitle].filter((v): v is string => typeof v === "string" && v !== "").join("|");
  if (haystack !== "") {
    for (const rule of rules ?? []) {
      const re = compiled(rule.matchRegex);
      if (re && re.test(haystack)) {
        return { appKey: `user:${rule.id}`, entry: null, suggest: [...rule.suggest], caption: caption(rule.label), matchedBy: "title" };
      }
    }
  }
  return lookupApp(ctx);
}
