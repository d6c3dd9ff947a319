// Words of the generated mail of the benchmarks: subjects and bodies in
// Chinese, Japanese and Korean, and senders' names.
#pragma once

#include <string>
#include <vector>

namespace orvanta::bench {

inline const std::vector<std::string> kCjkPhrases = {
    "季度财务报告",         "项目进度更新",       "会议纪要",
    "出差申请审批",         "系统维护通知",       "年度预算草案",
    "客户反馈汇总",         "合同续签事宜",       "招聘面试安排",
    "产品发布计划",         "お見積もりのご依頼", "会議の日程調整",
    "請求書送付のお知らせ", "회의 일정 안내",     "견적서 요청드립니다",
    "服务器迁移方案",       "市场调研结果",       "请查收附件",
    "下周例会改期",         "报销流程说明"};
inline const std::vector<std::string> kNames = {
    "张伟",      "王芳",      "李娜",         "刘洋",     "陈静",
    "佐藤健",    "김민준",    "Alice Martin", "Bob Chen", "Carol Diaz",
    "David Kim", "Emma Wang", "Frank Müller", "Grace Liu"};

}  // namespace orvanta::bench
